#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#define KEST_JOURNAL_OPEN _open
#define KEST_JOURNAL_WRITE _write
#define KEST_JOURNAL_CLOSE _close
#define KEST_JOURNAL_SYNC _commit
#else
#include <unistd.h>
#define KEST_JOURNAL_OPEN ::open
#define KEST_JOURNAL_WRITE ::write
#define KEST_JOURNAL_CLOSE ::close
#define KEST_JOURNAL_SYNC ::fsync
#endif

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

namespace {

#if defined(_WIN32)
const int kWriteFlags = _O_WRONLY | _O_APPEND | _O_BINARY;
const int kCreateFlags = _O_CREAT | _O_EXCL;
const int kMode = _S_IREAD | _S_IWRITE;
#else
const int kWriteFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
const int kCreateFlags = O_CREAT | O_EXCL;
const int kMode = 0644;
#endif

std::string describeErrno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool AppendFile::createNew(const std::string& path, std::string& error) {
    close();
    m_fd = KEST_JOURNAL_OPEN(path.c_str(), kWriteFlags | kCreateFlags, kMode);
    if (m_fd < 0) {
        error = errno == EEXIST ? path + " exists already" : describeErrno("cannot create", path);
        return false;
    }
    return true;
}

bool AppendFile::openExisting(const std::string& path, std::string& error) {
    close();
    m_fd = KEST_JOURNAL_OPEN(path.c_str(), kWriteFlags);
    if (m_fd < 0) {
        error = describeErrno("cannot open", path);
        return false;
    }
    return true;
}

bool AppendFile::write(const std::string& bytes, std::string& error) {
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
#if defined(_WIN32)
        const int chunk = left > 0x40000000u ? 0x40000000 : static_cast<int>(left);
        const int written = KEST_JOURNAL_WRITE(m_fd, at, static_cast<unsigned>(chunk));
#else
        const ssize_t written = KEST_JOURNAL_WRITE(m_fd, at, left);
#endif
        if (written < 0) {
            if (errno == EINTR) continue;
            error = std::string("cannot write the journal: ") + std::strerror(errno);
            return false;
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

bool AppendFile::sync(std::string& error) {
    if (KEST_JOURNAL_SYNC(m_fd) != 0) {
        error = std::string("cannot force the journal to the device: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void AppendFile::close() {
    if (m_fd >= 0) {
        KEST_JOURNAL_CLOSE(m_fd);
        m_fd = -1;
    }
}

bool readWholeFile(const std::string& path, std::string& contents, std::string& error) {
    contents.clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = describeErrno("cannot open", path);
        return false;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool replaceFile(const std::string& path, const std::string& contents, std::string& error) {
    const std::string temporary = path + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = describeErrno("cannot create", temporary);
        return false;
    }
    bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    written = std::fflush(file) == 0 && written;
#if !defined(_WIN32)
    written = written && ::fsync(fileno(file)) == 0;
#endif
    written = std::fclose(file) == 0 && written;
    if (!written) {
        error = "cannot write " + temporary;
        std::remove(temporary.c_str());
        return false;
    }
#if defined(_WIN32)
    std::remove(path.c_str());  // rename does not replace on Windows
#endif
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = describeErrno("cannot rename " + temporary + " to", path);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest
