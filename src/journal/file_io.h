// The few file operations a journal needs, on POSIX and on Windows.
#ifndef KEST_FWK_JOURNAL_FILE_IO_H
#define KEST_FWK_JOURNAL_FILE_IO_H

#include <string>

namespace kest {
namespace fwk {
namespace journal {
namespace detail {

/// An append-only file descriptor.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    /// Creates `path`, refusing an existing file.
    bool createNew(const std::string& path, std::string& error);
    /// Opens an existing `path` for appending.
    bool openExisting(const std::string& path, std::string& error);
    /// One write call, repeated only for what the system did not take.
    bool write(const std::string& bytes, std::string& error);
    bool sync(std::string& error);
    void close();
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool readWholeFile(const std::string& path, std::string& contents, std::string& error);
/// Writes `contents` beside `path` and renames it over `path`.
bool replaceFile(const std::string& path, const std::string& contents, std::string& error);

}  // namespace detail
}  // namespace journal
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_JOURNAL_FILE_IO_H
