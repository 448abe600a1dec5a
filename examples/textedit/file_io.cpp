/*
 * Moves whole files between disk and memory as raw bytes. Reading and writing take the same path:
 * refuse a directory, clear errno, open, transfer, check. Failures on the way become an InputError
 * that names the path and the system's reason.
 */
#include "file_io.h"

#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace textedit {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
typedef std::unique_ptr<std::FILE, FileCloser> File;

// Checked first: some systems open a directory as a file and fail only on reading,
// others refuse it with a reason that does not say "directory".
void refuseDirectory(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw InputError(path + " is a directory, not a file");
}

InputError failure(const char* what, const std::string& path, int error) {
    const std::string reason = error != 0 ? std::generic_category().message(error) : "failed";
    return InputError(std::string("cannot ") + what + " " + path + ": " + reason);
}

}  // namespace

std::string readFile(const std::string& path) {
    refuseDirectory(path);
    // A failure that sets no errno then reads "failed", not the reason of some earlier call.
    errno = 0;
    const File file(std::fopen(path.c_str(), "rb"));
    if (!file) throw failure("open", path, errno);
    std::string bytes;
    char chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) bytes.append(chunk, got);
    // fread returns 0 at the end of the file and on an error alike.
    if (std::ferror(file.get())) throw failure("read", path, errno);
    return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
    refuseDirectory(path);
    errno = 0;
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) throw failure("write", path, errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Buffered bytes may reach the system only at fclose, so its result counts too. It runs before
    // written is looked at, so a short write still closes the file; release() keeps FileCloser
    // from closing it again.
    if (std::fclose(file.release()) != 0 || !written) throw failure("write", path, errno);
}

}  // namespace textedit
