// textedit: a small line-command text editor built on the command library.
//
//   textedit                  runs the built-in tour and prints the text after each step; the
//                             files it saves go to a new directory it names
//   textedit SCRIPT           runs the commands of SCRIPT
//   textedit -                reads commands from standard input (with a prompt on a terminal)
//   textedit --help | --version
//   textedit --journal FILE [SCRIPT | -]   appends every change to the new journal FILE
//   textedit --recover FILE [SCRIPT | -]   replays FILE, then goes on appending to it
#include "session.h"

#if defined(TEXTEDIT_WITH_JOURNAL)
#include "journal_files.h"

#include <kest/fwk/journal/registry.h>
#endif

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

int usage(std::ostream& stream, int status) {
    stream << "usage: textedit [SCRIPT | -]\n"
              "       textedit --help | --version\n"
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
              "Exit status: 1 when the script cannot be read or any of its lines was bad,\n"
              "2 for a bad command line.\n";
    return status;
}

// A new directory under the system's temporary one.
std::filesystem::path newTourDirectory() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "textedit-tour-%08x", random());
        if (std::filesystem::create_directory(base / name)) return base / name;
    }
    throw std::runtime_error("no new directory could be made in " + base.string());
}

int run(textedit::Editor& editor, const std::string& source) {
    using textedit::SessionMode;
    if (source.empty()) {
        // The tour saves and opens files: never in the user's current directory.
        try {
            const std::filesystem::path directory = newTourDirectory();
            std::filesystem::current_path(directory);
            std::cerr << "textedit: the tour keeps its files in " << directory.string() << "\n";
        } catch (const std::exception& error) {
            std::cerr << "textedit: no directory for the tour's files: " << error.what() << "\n";
            return 1;
        }
        std::istringstream sample(textedit::sampleSession());
        return textedit::runSession(editor, sample, std::cout, std::cerr, SessionMode::Script) == 0 ? 0 : 1;
    }
    return textedit::runInput(editor, source, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "-h" || first == "--help") return usage(std::cout, 0);
    if (first == "--version") {
        std::cout << "textedit " TEXTEDIT_VERSION "\n";
        return 0;
    }
#if defined(TEXTEDIT_WITH_JOURNAL)
    if (first == "--journal" || first == "--recover") {
        if (argc < 3 || argc > 4) return usage(std::cerr, 2);
        return textedit::runJournaled(argv[2], first == "--recover", argc == 4 ? argv[3] : "-", std::cout, std::cerr);
    }
#endif
    if (first.size() > 1 && first[0] == '-') {
        std::cerr << "textedit: unknown option " << first << " (a script of that name: ./" << first << ")\n";
        return usage(std::cerr, 2);
    }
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
