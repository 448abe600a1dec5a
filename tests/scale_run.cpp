// Scale check, run on the release build: a history of ten million commands
// recorded, undone, redone and destroyed, and complex commands nested ten thousand
// deep. Each scenario runs in a child process so that its peak resident memory can
// be read on its own; the check fails when memory per history entry at ten million
// is not roughly what it is at one million, or when a scenario fails or crashes.
//
//   scale_run                  the whole check
//   scale_run history <count>  one history scenario, in this process
//   scale_run nest <depth>     one nest scenario, in this process
#include <kest/fwk/command.h>
#include <kest/fwk/undo_manager.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using kest::fwk::CBaseUndoManager;

/// The smallest host command: a count and nothing else, so the history's own
/// memory dominates.
class Entry : public kest::fwk::ICommand {
public:
    static long alive;

    Entry() { ++alive; }
    ~Entry() override { --alive; }
    int AddRef() override { return ++m_refs; }
    int Release() override {
        const int count = --m_refs;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    const char* GetName() const override { return "entry"; }
    void SetName(const char*) override {}
    bool DoAction() override { return true; }
    bool UndoAction() override { return true; }

private:
    int m_refs = 1;
};

long Entry::alive = 0;

bool require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "scale: %s\n", what);
    }
    return condition;
}

bool history(size_t count) {
    bool ok = true;
    {
        CBaseUndoManager manager;
        for (size_t index = 0; index < count; ++index) {
            Entry* entry = new Entry;
            ok = manager.ExecuteCommand(entry, true) && ok;
            entry->Release();  // the undo entry holds it alone
        }
        for (size_t index = 0; index < count; ++index) {
            ok = manager.Undo() && ok;
        }
        ok = require(manager.GetNextUndoCommand() == nullptr, "undo stack not empty after undoing all") && ok;
        for (size_t index = 0; index < count; ++index) {
            ok = manager.Redo() && ok;
        }
        ok = require(manager.GetNextRedoCommand() == nullptr, "redo stack not empty after redoing all") && ok;
    }
    return require(ok, "an operation failed") && require(Entry::alive == 0, "commands outlive the history");
}

bool nest(size_t depth) {
    bool ok = true;
    {
        CBaseUndoManager manager;
        for (size_t level = 0; level < depth; ++level) {
            ok = manager.CreateComplex("level", nullptr) != nullptr && ok;
        }
        Entry* leaf = new Entry;
        ok = manager.ExecuteCommand(leaf, true) && ok;
        leaf->Release();
        for (size_t level = 0; level < depth; ++level) {
            manager.CloseComplex();
        }
        ok = manager.Undo() && ok;
        ok = manager.Redo() && ok;
    }
    return require(ok, "an operation failed") && require(Entry::alive == 0, "commands outlive the nest");
}

bool runScenario(const char* scenario, size_t size) {
    return std::strcmp(scenario, "nest") == 0 ? nest(size) : history(size);
}

/// Runs a scenario in a child; returns its peak resident memory in KiB, or -1 when it failed.
long peakKib(const char* scenario, size_t size) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        _exit(runScenario(scenario, size) ? 0 : 1);
    }
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("%s %zu: FAILED (%s)\n", scenario, size,
                    WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exit status");
        return -1;
    }
    return usage.ru_maxrss;
}

int check() {
    const size_t small = 1000000;
    const size_t large = 10000000;
    const long base = peakKib("history", 0);
    const long atSmall = peakKib("history", small);
    const long atLarge = peakKib("history", large);
    const long nested = peakKib("nest", 10000);
    if (base < 0 || atSmall < 0 || atLarge < 0 || nested < 0) {
        return 1;
    }
    const double perSmall = double(atSmall - base) * 1024.0 / double(small);
    const double perLarge = double(atLarge - base) * 1024.0 / double(large);
    std::printf("history of %zu: peak RSS %ld KiB, %.1f bytes per entry\n", small, atSmall, perSmall);
    std::printf("history of %zu: peak RSS %ld KiB, %.1f bytes per entry\n", large, atLarge, perLarge);
    std::printf("nest of 10000: peak RSS %ld KiB\n", nested);
    // Allocator granularity and the baseline blur the small size a little; anything
    // worse than linear shows as a clearly larger cost per entry at the large size.
    const double ratio = perLarge / perSmall;
    std::printf("bytes per entry, %zu against %zu: ratio %.2f\n", large, small, ratio);
    if (ratio < 0.75 || ratio > 1.33) {
        std::printf("memory is not linear in the number of entries\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        return runScenario(argv[1], std::strtoul(argv[2], nullptr, 10)) ? 0 : 1;
    }
    return check();
}
