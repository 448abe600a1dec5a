// textedit: a small line-command text editor built on the command library.
//
//   textedit            runs the built-in tour and prints the text after each step
//   textedit SCRIPT     runs the commands of SCRIPT
//   textedit -          reads commands from standard input (with a prompt on a terminal)
#include "session.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <io.h>
#define TEXTEDIT_ISATTY _isatty
#else
#include <unistd.h>
#define TEXTEDIT_ISATTY isatty
#endif

namespace {

int usage(std::ostream& stream, int status) {
    stream << "usage: textedit [SCRIPT | -]\n"
              "  no argument: run the built-in sample session\n"
              "  SCRIPT:      run the commands in the file SCRIPT\n"
              "  -:           read commands from standard input\n"
              "A script exits with status 1 when any of its lines was bad.\n";
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using textedit::SessionMode;
    if (argc > 2) return usage(std::cerr, 2);
    const std::string source = argc == 2 ? argv[1] : "";
    if (source == "-h" || source == "--help") return usage(std::cout, 0);

    textedit::Editor editor(std::cout);
    if (source.empty()) {
        std::istringstream sample(textedit::sampleSession());
        return textedit::runSession(editor, sample, std::cout, std::cerr, SessionMode::Script) == 0 ? 0 : 1;
    }
    if (source == "-") {
        if (TEXTEDIT_ISATTY(0)) {
            std::cout << "textedit: type help for the commands, quit to leave.\n";
            textedit::runSession(editor, std::cin, std::cout, std::cerr, SessionMode::Interactive);
            return 0;
        }
        return textedit::runSession(editor, std::cin, std::cout, std::cerr, SessionMode::Script) == 0 ? 0 : 1;
    }
    std::ifstream script(source);
    if (!script) {
        std::cerr << "textedit: cannot open " << source << "\n";
        return 2;
    }
    return textedit::runSession(editor, script, std::cout, std::cerr, SessionMode::Script) == 0 ? 0 : 1;
}
