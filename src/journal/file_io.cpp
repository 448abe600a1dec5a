#include "file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__linux__)
#define KEST_JOURNAL_PREFETCH 1
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels answer EINVAL
#endif
#endif

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

namespace {

std::string describeErrno(const std::string& what, const std::string& path, int number) {
    return what + " " + path + ": " + std::strerror(number);
}

#if defined(_WIN32)
typedef struct _stat64 Status;
int statusOf(const std::string& path, Status& status) { return _stat64(path.c_str(), &status); }
int statusOf(int fd, Status& status) { return _fstat64(fd, &status); }
bool isRegular(const Status& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }
const char* kindOf(const Status& status) {
    return (status.st_mode & _S_IFMT) == _S_IFDIR ? "a directory" : "a device or pipe";
}
#else
typedef struct stat Status;
int statusOf(const std::string& path, Status& status) { return ::stat(path.c_str(), &status); }
int statusOf(int fd, Status& status) { return ::fstat(fd, &status); }
bool isRegular(const Status& status) { return S_ISREG(status.st_mode); }
const char* kindOf(const Status& status) {
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    return "a device";
}
#endif

std::string notRegular(const std::string& path, const Status& status) {
    return path + " is " + kindOf(status) + ", not a regular file: refused";
}

std::string tooLong(const std::string& path, unsigned long long size) {
    return path + " is " + std::to_string(size) + " bytes long, more than the " + std::to_string(kMaxFileBytes) +
           " a journal or history file may hold: refused";
}

void closeDescriptor(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

// Opens the regular file `path`; anything else is refused before it is opened
// (opening a FIFO may wait for a writer), and checked again once open. Read-only
// when it cannot be opened for writing.
int openRegular(const std::string& path, bool writable, std::string& error) {
    Status status;
    if (statusOf(path, status) != 0) {
        error = describeErrno("cannot open", path, errno);
        return -1;
    }
    if (!isRegular(status)) {
        error = notRegular(path, status);
        return -1;
    }
#if defined(_WIN32)
    int fd = writable ? _open(path.c_str(), _O_RDWR | _O_BINARY) : -1;
    if (fd < 0) fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    const int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = writable ? ::open(path.c_str(), O_RDWR | flags) : -1;
    if (fd < 0 && (!writable || errno == EACCES || errno == EROFS || errno == EPERM)) {
        fd = ::open(path.c_str(), O_RDONLY | flags);
    }
#endif
    if (fd < 0) {
        error = describeErrno("cannot open", path, errno);
        return -1;
    }
    const bool known = statusOf(fd, status) == 0;
    if (!known || !isRegular(status)) {
        error = known ? notRegular(path, status) : describeErrno("cannot read", path, errno);
        closeDescriptor(fd);
        return -1;
    }
#if !defined(_WIN32)
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    return fd;
}

// Reads the whole file from its start, refusing one longer than kMaxFileBytes
// before reading (and one that grows past it meanwhile).
bool readDescriptor(int fd, const std::string& path, std::string& contents, std::string& error) {
    contents.clear();
    Status status;
    if (statusOf(fd, status) != 0) {
        error = describeErrno("cannot read", path, errno);
        return false;
    }
    const unsigned long long size = static_cast<unsigned long long>(status.st_size);
    if (size > kMaxFileBytes) {
        error = tooLong(path, size);
        return false;
    }
    contents.reserve(static_cast<size_t>(size));
#if defined(_WIN32)
    if (_lseeki64(fd, 0, SEEK_SET) != 0) {
        error = describeErrno("cannot read", path, errno);
        return false;
    }
#endif
    char buffer[65536];
    for (;;) {
#if defined(_WIN32)
        const int got = _read(fd, buffer, sizeof buffer);
#else
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(contents.size()));
#endif
        if (got < 0) {
            if (errno == EINTR) continue;
            error = describeErrno("cannot read", path, errno);
            return false;
        }
        if (got == 0) break;
        if (contents.size() + static_cast<size_t>(got) > kMaxFileBytes) {
            error = tooLong(path, contents.size() + static_cast<size_t>(got));
            return false;
        }
        contents.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

bool truncateDescriptor(int fd, size_t length) {
#if defined(_WIN32)
    return _chsize_s(fd, static_cast<long long>(length)) == 0;
#else
    int result;
    do {
        result = ::ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0;
#endif
}

// Forces the entry of `path` in its directory to the device: a new or renamed file
// is lost at a power failure until then.
bool syncDirectoryOf(const std::string& path, std::string& error) {
#if defined(_WIN32)
    (void)path;
    (void)error;  // NTFS journals its directory entries; the C runtime opens no directory
    return true;
#else
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = describeErrno("cannot open the directory", directory, errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;  // some file systems cannot
    const int number = errno;
    ::close(fd);
    if (!synced) error = describeErrno("cannot force to the device the directory", directory, number);
    return synced;
#endif
}

// Takes the advisory lock that keeps a second writer or recoverer out. One per open
// file (not per process), so that two in one process exclude each other too.
bool lockDescriptor(int fd, const std::string& path, std::string& error) {
    const std::string inUse = path + " is in use by another writer or recovery (it holds the journal's lock)";
#if defined(_WIN32)
    // A byte far past any journal's end, so that the lock hinders no read or write.
    OVERLAPPED at = {};
    at.OffsetHigh = 0x7FFFFFFF;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD why = GetLastError();
        if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) {
            error = inUse;
            return false;
        }
    }
    return true;
#else
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    if (errno == EWOULDBLOCK) {
        error = inUse;
        return false;
    }
    return true;  // a file system without locks (ENOLCK, EINVAL): unlocked, as before
#endif
}

#if !defined(_WIN32)
const size_t kChunkBytes = size_t(1) << 20;
const size_t kLargestChunkBytes = size_t(64) << 20;
#endif

#if defined(KEST_JOURNAL_PREFETCH)
// Far enough ahead that a burst of records does not catch up with the worker, near
// enough that few pages are dirtied (and written back as zeros) before they hold records.
const size_t kPrefetchAhead = size_t(512) << 10;
// One call's share: a mapping being replaced waits for at most one call.
const size_t kPrefetchStep = size_t(64) << 10;
#endif

}  // namespace

#if defined(KEST_JOURNAL_PREFETCH)
// The worker and the writer share these under the mutex; the worker's call reads
// nothing of the mapping's bytes and writes none, so the records' copies need no lock.
struct AppendFile::Prefetcher {
    std::mutex mutex;
    std::condition_variable changed;
    char* base = nullptr;  // null while the mapping is replaced or gone
    size_t size = 0;
    size_t done = 0;  // the pages are made up to here
    size_t wanted = 0;
    bool busy = false;  // in a call on `base`
    bool broken = false;
    bool quit = false;
    pid_t owner = 0;
    // POSIX's own rather than std::thread: std::thread's start allocates a block that
    // only the thread frees, which a forked child would leak.
    pthread_t thread;
    Prefetcher* nextAbandoned = nullptr;

    static void* main(void* prefetcher) {
        try {
            static_cast<Prefetcher*>(prefetcher)->run();
        } catch (...) {  // a lock that fails: the copies make the pages
        }
        return nullptr;
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return quit || (base && !broken && done < wanted); });
            if (quit) return;
            char* const at = base + done;
            const size_t length = std::min(wanted - done, kPrefetchStep);
            busy = true;
            lock.unlock();
            int result;
            do {
                result = ::madvise(at, length, MADV_POPULATE_WRITE);
            } while (result != 0 && (errno == EINTR || errno == EAGAIN));
            lock.lock();
            busy = false;
            // Missing (EINVAL) or refused: the copies make the pages, as without a worker.
            if (result == 0) {
                done += length;
            } else {
                broken = true;
            }
            changed.notify_all();
        }
    }

    // The worker is not in a forked child, and its lock may have been held at the
    // fork: the child leaves both alone, reachable from here.
    static void abandon(Prefetcher* prefetcher) {
        static std::atomic<Prefetcher*> abandoned{nullptr};
        prefetcher->nextAbandoned = abandoned.exchange(prefetcher);
    }
    bool inOwner() const { return owner == ::getpid(); }

    static Prefetcher* start() {
        // On one processor the worker's calls would take the recording thread's time.
        cpu_set_t allowed;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) < 2) return nullptr;
        Prefetcher* const prefetcher = new (std::nothrow) Prefetcher;
        if (!prefetcher) return nullptr;
        prefetcher->owner = ::getpid();
        // The host's signals are not delivered to the worker.
        sigset_t all, before;
        sigfillset(&all);
        const bool masked = ::pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
        const int started = ::pthread_create(&prefetcher->thread, nullptr, &Prefetcher::main, prefetcher);
        if (masked) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (started != 0) {
            delete prefetcher;
            return nullptr;  // no thread: the copies make the pages
        }
        return prefetcher;
    }

    static void stop(Prefetcher* prefetcher) {
        if (!prefetcher->inOwner()) {
            abandon(prefetcher);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(prefetcher->mutex);
            prefetcher->quit = true;
        }
        prefetcher->changed.notify_all();
        ::pthread_join(prefetcher->thread, nullptr);
        delete prefetcher;
    }

    // Before the mapping is unmapped: the call in progress on it ends first.
    void release() {
        std::unique_lock<std::mutex> lock(mutex);
        base = nullptr;
        changed.wait(lock, [this] { return !busy; });
    }

    // A new mapping of the file's first `mappedSize` bytes, records up to `length`.
    void use(char* map, size_t mappedSize, size_t length) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            base = map;
            size = mappedSize;
            done = stepBelow(length);  // a new mapping has no page made yet
            wanted = std::min(size, stepBelow(length + kPrefetchAhead));
        }
        changed.notify_all();
    }

    // The calls start at a page (or the call is refused) and cover whole steps: a
    // file's pages are cached in blocks of several, which a call made for a part of
    // one does not map whole.
    static size_t stepBelow(size_t offset) { return offset / kPrefetchStep * kPrefetchStep; }

    void ahead(size_t length) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The pages the records reached first were made by their copies.
            done = std::max(done, stepBelow(length));
            wanted = std::min(size, stepBelow(length + kPrefetchAhead));
        }
        changed.notify_all();
    }
};
#endif

bool AppendFile::createNew(const std::string& path, std::string& error) {
    close();
#if defined(_WIN32)
    const int fd = _open(path.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
#endif
    if (fd < 0) {
        error = errno == EEXIST ? path + " exists already" : describeErrno("cannot create", path, errno);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_length = 0;
    if (!lockDescriptor(fd, path, error) || !syncDirectoryOf(path, error) || !startAppending(error)) {
        close();
        return false;
    }
    return true;
}

bool AppendFile::openExisting(const std::string& path, std::string& error) {
    close();
    const int fd = openRegular(path, true, error);
    if (fd < 0) return false;
    if (!lockDescriptor(fd, path, error)) {
        closeDescriptor(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_length = 0;
    return true;
}

bool AppendFile::readAll(std::string& contents, std::string& error) {
    if (m_fd < 0 || m_appending) {
        error = "no journal is open for reading";
        return false;
    }
    if (!readDescriptor(m_fd, m_path, contents, error)) return false;
    // What a killed writer's preallocation left.
    size_t end = contents.size();
    while (end > 0 && contents[end - 1] == '\0') --end;
    contents.resize(end);
    m_length = end;
    return true;
}

bool AppendFile::takeOver(AppendFile& from, std::string& error) {
    close();
    if (from.m_fd < 0 || from.m_appending) {
        error = "no journal file was read to go on with";
        return false;
    }
    std::swap(m_fd, from.m_fd);
    std::swap(m_path, from.m_path);
    m_length = from.m_length;
    from.close();
    return startAppending(error);
}

bool AppendFile::startAppending(std::string& error) {
    Status status;
    if (statusOf(m_fd, status) != 0) {
        error = describeErrno("cannot read", m_path, errno);
        return false;
    }
    if (static_cast<unsigned long long>(status.st_size) != m_length && !truncateDescriptor(m_fd, m_length)) {
        error = describeErrno("cannot cut the unused end of", m_path, errno);
        return false;
    }
    m_mapped = 0;
    m_appending = true;
    return true;
}

// Makes room for `needed` bytes of records in the mapping. Blocks are allocated
// for the whole chunk, so that a full device shows here and not as a fault when a
// record is copied in. Where the file cannot be mapped, records are written.
bool AppendFile::reserve(size_t needed, std::string& error) {
#if defined(_WIN32)
    (void)needed;
    (void)error;
    m_mappingAllowed = false;
    return true;
#else
    const size_t chunk = std::min(std::max(m_mapped, kChunkBytes), kLargestChunkBytes);
    size_t target = std::min((needed + chunk - 1) / chunk * chunk, kMaxFileBytes);
    int result = ::posix_fallocate(m_fd, static_cast<off_t>(m_mapped), static_cast<off_t>(target - m_mapped));
    if ((result == ENOSPC || result == EFBIG) && target > needed) {
        target = needed;  // a device nearly full: as much as this record needs
        result = ::posix_fallocate(m_fd, static_cast<off_t>(m_mapped), static_cast<off_t>(target - m_mapped));
    }
    if (result == ENOSPC || result == EFBIG || result == EIO || result == EINTR) {
        truncateDescriptor(m_fd, m_mapped);
        error = describeErrno("cannot extend the journal", m_path, result);
        return false;
    }
    void* map = result != 0 ? MAP_FAILED : ::mmap(nullptr, target, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED) {
        // No preallocation or no shared mapping here: one write call per record.
        unmap();
        if (!truncateDescriptor(m_fd, m_length)) {
            error = describeErrno("cannot cut the unused end of", m_path, errno);
            return false;
        }
        m_mappingAllowed = false;
        return true;
    }
    unmap();
    m_map = static_cast<char*>(map);
    m_mapped = target;
#if defined(KEST_JOURNAL_PREFETCH)
    if (!m_prefetcher) m_prefetcher = Prefetcher::start();
    if (m_prefetcher && m_prefetcher->inOwner()) {
        m_prefetcher->use(m_map, m_mapped, m_length);
        m_prefetchAt = m_length + kPrefetchStep;
    }
#endif
    return true;
#endif
}

void AppendFile::unmap() {
#if !defined(_WIN32)
#if defined(KEST_JOURNAL_PREFETCH)
    if (m_map && m_prefetcher) {
        if (m_prefetcher->inOwner()) {
            m_prefetcher->release();
        } else {
            Prefetcher::abandon(m_prefetcher);
            m_prefetcher = nullptr;
        }
    }
#endif
    if (m_map) ::munmap(m_map, m_mapped);
#endif
    m_map = nullptr;
}

// Asked every kPrefetchStep bytes of records, so that the lock is rarely taken.
void AppendFile::prefetchAhead() {
#if defined(KEST_JOURNAL_PREFETCH)
    m_prefetchAt = m_length + kPrefetchStep;
    if (!m_prefetcher->inOwner()) {
        Prefetcher::abandon(m_prefetcher);
        m_prefetcher = nullptr;
        return;
    }
    m_prefetcher->ahead(m_length);
#endif
}

bool AppendFile::mayAppendSlowly(size_t size, std::string& error) {
    if (m_fd < 0 || !m_appending) {
        error = "no journal is open for appending";
        return false;
    }
    if (size > kMaxRecordBytes) {
        error = "a record of " + std::to_string(size) + " bytes is longer than the " + std::to_string(kMaxRecordBytes) +
                " a journal's record may be";
        return false;
    }
    if (size > kMaxFileBytes - m_length) {
        error = "the journal " + m_path + " would grow past the " + std::to_string(kMaxFileBytes) +
                " bytes a journal may hold";
        return false;
    }
    return !m_mappingAllowed || m_length + size <= m_mapped || reserve(m_length + size, error);
}

namespace {

// A record is a few dozen bytes: copied by sixteen at a time in place, the last
// sixteen overlapping, rather than through the library's call.
void copyRecord(char* to, const char* from, size_t size) {
    if (size < 16) {
        std::memcpy(to, from, size);
        return;
    }
    char block[16];
    for (size_t done = 0; done + 16 < size; done += 16) {
        std::memcpy(block, from + done, 16);
        std::memcpy(to + done, block, 16);
    }
    std::memcpy(block, from + size - 16, 16);
    std::memcpy(to + size - 16, block, 16);
}

// Each record's newline goes in after the record's other bytes, one record after the
// other: a process killed in the copy leaves whole records and a line without its end,
// which a reader drops as torn, never one ended but with holes (a copy may store its
// bytes in any order, the newline of a later record of the same write included).
// `endOf(done)` is the end of the line that starts at `done`.
template <typename EndOf>
void copyLines(char* to, const char* bytes, size_t size, EndOf endOf) {
    for (size_t done = 0; done < size;) {
        const size_t last = endOf(done) - 1;
        copyRecord(to + done, bytes + done, last - done);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        to[last] = bytes[last];
        done = last + 1;
    }
}

}  // namespace

bool AppendFile::write(const char* bytes, size_t size, std::string& error) {
    if (!mayAppend(size, error)) return false;
    if (!m_map) return writeCalls(bytes, size, error);
    copyLines(m_map + m_length, bytes, size, [&](size_t done) {
        const void* const newline = std::memchr(bytes + done, '\n', size - done);
        return newline ? static_cast<size_t>(static_cast<const char*>(newline) - bytes) + 1 : size;
    });
    appended(size);
    return true;
}

bool AppendFile::writeLines(const char* bytes, size_t size, const size_t* ends, size_t lines, std::string& error) {
    if (!mayAppend(size, error)) return false;
    if (!m_map) return writeCalls(bytes, size, error);
    size_t line = 0;
    copyLines(m_map + m_length, bytes, size, [&](size_t) { return line < lines ? ends[line++] : size; });
    appended(size);
    return true;
}

void AppendFile::appended(size_t size) {
    m_length += size;
    if (m_prefetcher && m_length >= m_prefetchAt) prefetchAhead();
}

bool AppendFile::writeCalls(const char* bytes, size_t size, std::string& error) {
    size_t done = 0;
    while (done < size) {
        const size_t left = size - done;
#if defined(_WIN32)
        const unsigned chunk = left > 0x40000000u ? 0x40000000u : static_cast<unsigned>(left);
        const long long at = static_cast<long long>(m_length + done);
        const int written = _lseeki64(m_fd, at, SEEK_SET) == at ? _write(m_fd, bytes + done, chunk) : -1;
#else
        const ssize_t written = ::pwrite(m_fd, bytes + done, left, static_cast<off_t>(m_length + done));
#endif
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int number = written < 0 ? errno : ENOSPC;
            // The journal ends with its last complete record, as its readers expect.
            truncateDescriptor(m_fd, m_length);
            error = describeErrno("cannot write the journal", m_path, number);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    m_length += size;
    return true;
}

bool AppendFile::sync(std::string& error) {
    if (m_fd < 0) {
        error = "no journal is open";
        return false;
    }
#if defined(_WIN32)
    const bool synced = _commit(m_fd) == 0;
#else
    bool synced = !m_map || ::msync(m_map, m_mapped, MS_SYNC) == 0;
    synced = synced && ::fsync(m_fd) == 0;
#endif
    if (!synced) {
        error = std::string("cannot force the journal to the device: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool AppendFile::syncOpen(std::string& error) {
    if (!isOpen()) {
        error = "no journal is open";
        return false;
    }
    return sync(error);
}

void AppendFile::closeWriting(bool forceFirst) {
    if (!isOpen()) return;
    std::string ignored;
    if (forceFirst) sync(ignored);
    close();
}

void AppendFile::close() {
    if (m_fd < 0) return;
#if defined(KEST_JOURNAL_PREFETCH)
    if (m_prefetcher) Prefetcher::stop(m_prefetcher);
    m_prefetcher = nullptr;
#endif
    unmap();
    if (m_appending && m_mapped > m_length) truncateDescriptor(m_fd, m_length);
#if defined(_WIN32)
    OVERLAPPED at = {};
    at.OffsetHigh = 0x7FFFFFFF;
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(m_fd)), 0, 1, 0, &at);
#endif
    closeDescriptor(m_fd);
    m_fd = -1;
    m_path.clear();
    m_length = 0;
    m_mapped = 0;
    m_appending = false;
}

bool readWholeFile(const std::string& path, std::string& contents, std::string& error) {
    contents.clear();
    const int fd = openRegular(path, false, error);
    if (fd < 0) return false;
    const bool read = readDescriptor(fd, path, contents, error);
    closeDescriptor(fd);
    return read;
}

bool replaceFile(const std::string& path, const std::string& contents, std::string& error) {
    const std::string temporary = path + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = describeErrno("cannot create", temporary, errno);
        return false;
    }
    bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    written = std::fflush(file) == 0 && written;
#if defined(_WIN32)
    written = written && _commit(_fileno(file)) == 0;
#else
    written = written && ::fsync(fileno(file)) == 0;
#endif
    written = std::fclose(file) == 0 && written;
    if (!written) {
        error = "cannot write " + temporary;
        std::remove(temporary.c_str());
        return false;
    }
#if defined(_WIN32)
    const bool renamed =
        MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!renamed) errno = EACCES;
#else
    const bool renamed = std::rename(temporary.c_str(), path.c_str()) == 0;
#endif
    if (!renamed) {
        error = describeErrno("cannot rename " + temporary + " to", path, errno);
        std::remove(temporary.c_str());
        return false;
    }
    return syncDirectoryOf(path, error);
}

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest
