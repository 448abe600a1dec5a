// The file operations of journals and history files, on POSIX and on Windows.
#ifndef KEST_FWK_JOURNAL_FILE_IO_H
#define KEST_FWK_JOURNAL_FILE_IO_H

#include <cstddef>
#include <string>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

/// The largest journal or history file read or written: a longer one is refused
/// before it is read, and a record that would make the file longer is not written.
const size_t kMaxFileBytes = size_t(1) << 30;
/// The largest record (one line) a journal writes or reads.
const size_t kMaxRecordBytes = size_t(16) << 20;

/// A journal file, held open and locked against every other writer and recoverer
/// (an advisory lock: flock on POSIX, LockFileEx on Windows) until it is closed.
/// Only a regular file is opened: a FIFO, a device or a directory is refused before
/// anything is read from it.
///
/// Appending goes through a shared mapping of a file grown in preallocated chunks,
/// so that a record is in the system's hands once copied, without a system call,
/// and survives the process being killed; a killed writer leaves the rest of the
/// last chunk zero-filled, which readAll drops. Close cuts the file to what was
/// written. Where the file cannot be mapped (Windows, a file system without shared
/// mappings), each record is one write call. Either way a record is appended whole
/// or not at all: what a failed or short write left is cut off again.
///
/// On Linux a worker thread, started with the first mapping and joined when the
/// file is closed, makes the mapping's pages ahead of the records
/// (MADV_POPULATE_WRITE), so that the recording thread does not pay for them
/// (about 5 µs a page on a virtual machine). It never touches the bytes, and the
/// records never wait for it: where the call is missing or fails, the worker ends
/// and the pages are made by the copies as before. A process forked from the
/// writer's leaves the worker alone (it is not in the child) and writes without it.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    /// Creates `path`, refusing an existing file, locks it and forces the new
    /// directory entry to the device; ready to append.
    bool createNew(const std::string& path, std::string& error);
    /// Opens and locks the existing regular file `path`, for readAll and then, once
    /// handed to a writer, for appending after what readAll kept.
    bool openExisting(const std::string& path, std::string& error);
    /// The whole file opened with openExisting, but the zero bytes after its last
    /// record (no record holds a zero byte).
    bool readAll(std::string& contents, std::string& error);
    /// Takes the file `from` holds open (and its lock), cuts off what readAll
    /// dropped and gets ready to append after it. `from` is closed.
    bool takeOver(AppendFile& from, std::string& error);
    /// Appends `bytes` whole, or nothing.
    bool write(const char* bytes, size_t size, std::string& error);
    bool write(const std::string& bytes, std::string& error) { return write(bytes.data(), bytes.size(), error); }
    /// As write, for lines whose ends (past each newline, the last one `size`) the
    /// caller knows already.
    bool writeLines(const char* bytes, size_t size, const size_t* ends, size_t lines, std::string& error);
    /// Forces what was appended to the device.
    bool sync(std::string& error);
    /// Cuts the file to what was appended, unlocks and closes it.
    void close();
    bool isOpen() const { return m_fd >= 0; }
    /// A writer's Sync: as sync, and an error when no journal is open.
    bool syncOpen(std::string& error);
    /// A writer's Close: forced first when `forceFirst` (every mode but flushing), then closed.
    void closeWriting(bool forceFirst);

    /// For tests: append with one write call per record, as where mapping fails.
    void useWriteCalls() { m_mappingAllowed = false; }

private:
    bool startAppending(std::string& error);
    /// The checks before a write of `size` bytes; false with `error` when it may not be
    /// made. Inline for a record that fits in the mapping, as most do.
    bool mayAppend(size_t size, std::string& error) {
        if (m_map && m_appending && size <= kMaxRecordBytes && m_length + size <= m_mapped &&
            m_length + size <= kMaxFileBytes)
            return true;
        return mayAppendSlowly(size, error);
    }
    bool mayAppendSlowly(size_t size, std::string& error);
    bool writeCalls(const char* bytes, size_t size, std::string& error);
    void appended(size_t size);
    bool reserve(size_t needed, std::string& error);
    void unmap();
    void prefetchAhead();

    struct Prefetcher;

    int m_fd = -1;
    std::string m_path;
    /// What holds records, from the start of the file.
    size_t m_length = 0;
    /// The mapping of the file's first m_mapped bytes (the file's size), or null.
    char* m_map = nullptr;
    size_t m_mapped = 0;
    bool m_mappingAllowed = true;
    bool m_appending = false;
    /// The worker making the pages ahead, once a mapping was made; and the length
    /// of records at which it is next asked for more.
    Prefetcher* m_prefetcher = nullptr;
    size_t m_prefetchAt = 0;
};

/// Reads the whole regular file `path` (at most kMaxFileBytes).
bool readWholeFile(const std::string& path, std::string& contents, std::string& error);
/// Writes `contents` beside `path` and renames it over `path`, forcing the file and
/// then the directory to the device.
bool replaceFile(const std::string& path, const std::string& contents, std::string& error);

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_FILE_IO_H
