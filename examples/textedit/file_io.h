// Whole files in and out, with errors a person can act on.
#ifndef TEXTEDIT_FILE_IO_H
#define TEXTEDIT_FILE_IO_H

#include <string>

namespace textedit {

/// The bytes of the file at `path`. Throws InputError saying what went wrong: no such
/// file, a directory, no permission, a read error.
std::string readFile(const std::string& path);

/// Replaces the file at `path` by `bytes`. Throws InputError as readFile does.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace textedit

#endif  // TEXTEDIT_FILE_IO_H
