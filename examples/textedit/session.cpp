#include "session.h"

#include "describe.h"
#include "file_io.h"
#include "quoting_translator.h"

#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define TEXTEDIT_ISATTY _isatty
#else
#include <unistd.h>
#define TEXTEDIT_ISATTY isatty
#endif

namespace textedit {

namespace {

// A script's lines are echoed whole up to about two lines of a terminal.
constexpr size_t kEchoedBytes = 160;

}  // namespace

size_t runSession(Editor& editor, std::istream& in, std::ostream& out, std::ostream& err, SessionMode mode) {
    size_t problems = 0;
    size_t lineNumber = 0;
    // Flushing before each report keeps the two streams in order on a terminal.
    auto report = [&](const std::string& what) {
        out.flush();
        err << "line " << lineNumber << ": " << what << "\n";
        err.flush();
        ++problems;
    };
    std::string line;
    while (!editor.quitRequested()) {
        if (mode == SessionMode::Interactive) {
            out << editor.prompt() << std::flush;
        }
        if (!std::getline(in, line)) break;
        ++lineNumber;
        if (mode == SessionMode::Script && line.find_first_not_of(" \t\r") != std::string::npos) {
            out << "> " << visible(shortened(line, kEchoedBytes)) << "\n";
        }
        try {
            editor.execute(line);
        } catch (const InputError& error) {
            report(error.what());
        } catch (const std::exception& error) {
            // Out of memory, most likely: the library and the edits leave everything as
            // it was, so the session can go on.
            report(std::string("could not run this line: ") + error.what());
        }
    }
    if (mode == SessionMode::Interactive && !editor.quitRequested()) {
        out << "\n";
        // Nobody is left to ask: the least owed is to say what is lost.
        const std::vector<std::string> unsaved = editor.unsavedBuffers();
        if (!unsaved.empty()) {
            out.flush();
            err << "end of input: the unsaved changes of " << bufferNames(unsaved) << " are dropped\n";
        }
    }
    for (const std::string& name : editor.endOpenGroups()) {
        report("group '" + name + "' was never ended; it is ended here and its edits are kept");
    }
    return problems;
}

int runInput(Editor& editor, const std::string& source, std::ostream& out, std::ostream& err) {
    if (source == "-" && TEXTEDIT_ISATTY(0)) {
        out << "textedit: type help for the commands, quit to leave.\n";
        runSession(editor, std::cin, out, err, SessionMode::Interactive);
        return 0;
    }
    if (source == "-") return runSession(editor, std::cin, out, err, SessionMode::Script) == 0 ? 0 : 1;
    std::string text;
    if (!readScript(source, text, err)) return 1;
    return runScript(editor, text, out, err);
}

bool readScript(const std::string& path, std::string& text, std::ostream& err) {
    try {
        text = readFile(path);
        return true;
    } catch (const InputError& error) {
        err << "textedit: " << error.what() << "\n";
        return false;
    }
}

int runScript(Editor& editor, const std::string& text, std::ostream& out, std::ostream& err) {
    std::istringstream script(text);
    return runSession(editor, script, out, err, SessionMode::Script) == 0 ? 0 : 1;
}

}  // namespace textedit
