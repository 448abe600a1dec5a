// Feeding the editor line by line, from a script, a pipe or a terminal.
#ifndef TEXTEDIT_SESSION_H
#define TEXTEDIT_SESSION_H

#include "editor.h"

#include <cstddef>
#include <istream>
#include <ostream>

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

/// The built-in tour of every verb, as a script.
const char* sampleSession();

}  // namespace textedit

#endif  // TEXTEDIT_SESSION_H
