// libFuzzer target: any bytes as a journal. The reader must end every replay with
// a status (no crash, no leak, no hang), and a history it restored must hold up:
// undone and redone as a whole. Inputs whose first byte is odd get every line's
// checksum made right first, so that mutations reach the replay and not only the
// checksum test.
#include "journal_host.h"
#include "line_format.h"

#include <kest/fwk/journal/recovery.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string withChecksums(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const bool terminated = end != std::string::npos;
        if (!terminated) end = text.size();
        std::string body = text.substr(at, end - at);
        const size_t star = body.rfind(" *");
        if (star != std::string::npos) body.resize(star);
        kest::fwk::journal::detail::LineBuilder line;
        line.word(body);
        std::string whole = line.finish();
        if (!terminated) whole.pop_back();
        out += whole;
        at = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    journal_host::Document document;
    journal_host::Manager history;
    kest::fwk::journal::CommandRegistry registry;
    journal_host::registerHost(registry, document);
    {
        kest::fwk::journal::JournalRecovery recovery(&history, &registry);
        std::string contents(reinterpret_cast<const char*>(data), size);
        if (size > 0 && (data[0] & 1u)) contents = withChecksums(contents.substr(1));
        const kest::fwk::journal::RecoveryStatus status = recovery.ReplayText(contents, "fuzz");
        if (status == kest::fwk::journal::RecoveryStatus::kNotRun) std::abort();
        if (status != kest::fwk::journal::RecoveryStatus::kRefused && recovery.GetProblems().empty() &&
            status != kest::fwk::journal::RecoveryStatus::kComplete) {
            std::abort();  // every other outcome says why
        }
    }
    history.UndoSteps(static_cast<size_t>(-1));
    history.RedoSteps(static_cast<size_t>(-1));
    history.ClearUndoStack();
    return 0;
}
