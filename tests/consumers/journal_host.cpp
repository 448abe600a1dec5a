// A host program built against an installed journal library: it journals a
// recording of a plain group and replays the journal onto a second history.
#include <kest/fwk/base_command.h>
#include <kest/fwk/history.h>
#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/registry.h>
#include <kest/fwk/journal/writer.h>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace kest::fwk;
    if (argc != 2) return 2;
    std::remove(argv[1]);
    journal::CommandRegistry registry;
    {
        CHistoryUndoManager history;
        journal::JournalWriter writer;
        if (!writer.Create(argv[1], &history, &registry, "host")) return 1;
        history.ExecuteCommand(RefCountedAutoPtr<ICommand>(new CBaseCommand("Group")), true);
    }
    CHistoryUndoManager replayed;
    journal::JournalRecovery recovery(&replayed, &registry);
    const bool ok = recovery.ReplayFile(argv[1], "host") == journal::RecoveryStatus::kComplete && replayed.CanUndo();
    std::printf("journal host: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
