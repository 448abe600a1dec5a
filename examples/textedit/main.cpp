// textedit: a small line-command text editor built on the command library.
//
//   textedit                  runs the built-in tour and prints the text after each step
//   textedit SCRIPT           runs the commands of SCRIPT
//   textedit -                reads commands from standard input (with a prompt on a terminal)
//   textedit --journal FILE [SCRIPT | -]   appends every change to the new journal FILE
//   textedit --recover FILE [SCRIPT | -]   replays FILE, then goes on appending to it
#include "session.h"

#if defined(TEXTEDIT_WITH_JOURNAL)
#include "journal_files.h"

#include <kest/fwk/journal/registry.h>
#endif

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
#if defined(TEXTEDIT_WITH_JOURNAL)
              "       textedit --journal FILE [SCRIPT | -]\n"
              "       textedit --recover FILE [SCRIPT | -]\n"
#endif
              "  no argument: run the built-in sample session\n"
              "  SCRIPT:      run the commands in the file SCRIPT\n"
              "  -:           read commands from standard input\n"
#if defined(TEXTEDIT_WITH_JOURNAL)
              "  --journal:   append every change of every buffer to the new journal FILE\n"
              "  --recover:   replay the journal FILE, then go on appending to it\n"
#endif
              "A script exits with status 1 when any of its lines was bad.\n";
    return status;
}

int run(textedit::Editor& editor, const std::string& source) {
    using textedit::SessionMode;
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

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "-h" || first == "--help") return usage(std::cout, 0);
#if defined(TEXTEDIT_WITH_JOURNAL)
    if (first == "--journal" || first == "--recover") {
        if (argc < 3 || argc > 4) return usage(std::cerr, 2);
        return textedit::runJournaled(argv[2], first == "--recover", argc == 4 ? argv[3] : "-", std::cout, std::cerr);
    }
#endif
    if (argc > 2) return usage(std::cerr, 2);
    textedit::Editor editor(std::cout);
#if defined(TEXTEDIT_WITH_JOURNAL)
    const textedit::QuotingTranslator translator;
    kest::fwk::journal::CommandRegistry registry;
    textedit::registerEdits(registry, editor.documentForCommands(), translator);
    textedit::HistoryFiles files(editor, registry);
    editor.setFileCompanion(&files);
#endif
    const int status = run(editor, first);
    editor.setFileCompanion(nullptr);
    return status;
}
