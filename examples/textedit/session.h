// Feeding the editor line by line, from a script, a pipe or a terminal.
#ifndef TEXTEDIT_SESSION_H
#define TEXTEDIT_SESSION_H

#include "editor.h"

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>

namespace textedit {

/// How a session talks to its user.
enum class SessionMode {
    Script,      ///< echoes each line as "> line" before its results
    Interactive  ///< prints the editor's prompt before each line
};

/// Runs the lines of `in` through `editor` until the end of the input or `quit`,
/// then ends the groups left open. Interactive input that ends without `quit` names
/// the buffers whose unsaved changes go with it. Each bad line is reported on `err` as
/// "line N: what is wrong" and skipped; the session goes on. Returns the number of
/// problems reported, groups left open included.
size_t runSession(Editor& editor, std::istream& in, std::ostream& out, std::ostream& err, SessionMode mode);

/// Runs the commands of the script file `source`, or of standard input for "-" (with
/// the prompt when it is a terminal). Returns the exit status: 1 when the script cannot
/// be read (said on `err`) or a line of it was bad, else 0.
int runInput(Editor& editor, const std::string& source, std::ostream& out, std::ostream& err);
/// Reads the script file `path` whole into `text`; false, said on `err`, when it cannot.
bool readScript(const std::string& path, std::string& text, std::ostream& err);
/// Runs the script `text` as runInput runs a file.
int runScript(Editor& editor, const std::string& text, std::ostream& out, std::ostream& err);

/// The built-in tour of every verb, as a script.
const char* sampleSession();

}  // namespace textedit

#endif  // TEXTEDIT_SESSION_H
