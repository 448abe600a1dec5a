// Sessions over several documents in one CHistoryGroup, for the group journal's
// tests: each document with its text, its registry and its history, and the whole
// session as one comparable text.
#ifndef BASECOMMAND_TESTS_JOURNAL_GROUP_SESSION_H
#define BASECOMMAND_TESTS_JOURNAL_GROUP_SESSION_H

#include "journal_host.h"

#include <kest/fwk/history.h>
#include <kest/fwk/history_change.h>
#include <kest/fwk/history_group.h>
#include <kest/fwk/journal/group_journal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace group_session {

struct Doc {
    explicit Doc(std::string docName) : name(std::move(docName)) { journal_host::registerHost(registry, document); }
    std::string name;
    journal_host::Document document;
    kest::fwk::journal::CommandRegistry registry;
    kest::fwk::CHistoryUndoManager history;
    long long now = 0;  // the history's clock, when a test gives it one (journal_host::ticking)
};

struct Session {
    kest::fwk::CHistoryGroup group;
    std::vector<std::unique_ptr<Doc>> docs;  // in the order made

    /// Open groups are closed before the histories go, as a host closing its documents does.
    ~Session() {
        for (const std::unique_ptr<Doc>& doc : docs) {
            while (doc->history.GetComplexStackCount() > 0) doc->history.CloseComplex();
        }
    }

    Doc& make(const std::string& name) {
        docs.push_back(std::unique_ptr<Doc>(new Doc(name)));
        return *docs.back();
    }
    Doc& add(const std::string& name) {
        Doc& doc = make(name);
        group.AddMember(&doc.history);
        return doc;
    }
    /// Appends `piece` to `doc`'s text, recorded.
    static void put(Doc& doc, const std::string& piece) {
        doc.history.ExecuteCommand(journal_host::put(doc.document, doc.document.text.size(), piece), true);
    }
    Doc* find(const kest::fwk::CHistoryUndoManager* history) {
        for (const std::unique_ptr<Doc>& doc : docs) {
            if (&doc->history == history) return doc.get();
        }
        return nullptr;
    }

    kest::fwk::journal::GroupJournalWriter::DescribeMember describer() {
        return [this](kest::fwk::CHistoryUndoManager* history) {
            Doc* doc = find(history);
            return kest::fwk::journal::GroupMember{doc ? doc->name : std::string(), doc ? &doc->registry : nullptr};
        };
    }
    kest::fwk::journal::GroupJournalRecovery::MakeDocument maker() {
        return [this](const std::string& name) {
            Doc& doc = make(name);
            return kest::fwk::journal::GroupDocument{&doc.history, &doc.registry};
        };
    }

    /// Whether `doc` holds an entry of an action over `action`'s managers. (A part that
    /// left its history is still listed by its action while its last reference lives,
    /// as it does while the observers of its leaving are told.)
    static bool holdsPart(Doc& doc, const std::vector<kest::fwk::CHistoryUndoManager*>& action) {
        kest::fwk::CHistoryUndoManager& h = doc.history;
        for (size_t i = 0; i < h.GetUndoCount() + h.GetRedoCount(); ++i) {
            if (kest::fwk::LinkedActionManagers(&h, h.GetEntry(i)) == action) return true;
        }
        return false;
    }

    /// Every document in the order made: name, membership, text, entries (those of
    /// linked actions with the documents they link), current point and saved point;
    /// then the active one.
    std::string state() {
        std::string out;
        for (const std::unique_ptr<Doc>& doc : docs) {
            kest::fwk::CHistoryUndoManager& h = doc->history;
            out += doc->name + (group.IsMember(&h) ? "" : " (left)") + ": '" + doc->document.text + "' at " +
                   std::to_string(h.GetUndoCount()) + " saved " + std::to_string(h.GetCleanIndex()) + " depth " +
                   std::to_string(h.GetUndoDepth()) + " open " + std::to_string(h.GetComplexStackCount()) + "\n";
            if (h.IsBranching()) out += " " + journal_host::treeOf(h);
            for (size_t i = 0; i < h.GetUndoCount() + h.GetRedoCount(); ++i) {
                kest::fwk::ICommand* entry = h.GetEntry(i);
                out += "  " + journal_host::describe(entry);
                const std::vector<kest::fwk::CHistoryUndoManager*> action = kest::fwk::LinkedActionManagers(&h, entry);
                std::string holders;
                size_t holding = 0;
                for (kest::fwk::CHistoryUndoManager* linked : action) {
                    Doc* with = find(linked);
                    if (with && holdsPart(*with, action)) {
                        holders += " <" + with->name + ">";
                        ++holding;
                    }
                }
                if (holding >= 2) out += holders;  // one alone is a plain entry
                out += "\n";
            }
        }
        Doc* active = find(group.GetActive());
        out += "active " + (active ? active->name : std::string("none")) + "\n";
        return out;
    }
};

/// `state` (of Session::state) without the documents its linked entries link.
inline std::string withoutLinks(const std::string& state) {
    std::string out;
    size_t at = 0;
    while (at < state.size()) {
        size_t end = state.find('\n', at);
        end = end == std::string::npos ? state.size() : end + 1;
        std::string line = state.substr(at, end - at);
        const size_t links = line.compare(0, 2, "  ") == 0 ? line.find(" <") : std::string::npos;
        if (links != std::string::npos) line = line.substr(0, links) + "\n";
        out += line;
        at = end;
    }
    return out;
}

/// The session's states while `operation` runs: before it and after each change,
/// those a journal cut anywhere (a kill, a failure) may restore.
///
/// A state is read while the observers are told of its change, and an entry that
/// change releases is alive until they return: a linked action still lists the
/// document whose part it was. Those states are kept in `unsettled` too, without the
/// links, which are compared only there.
struct Snapshots : kest::fwk::IHistoryChangeObserver, kest::fwk::IHistoryGroupObserver {
    explicit Snapshots(Session& observed) : session(observed) {}
    template <typename Operation>
    void during(Operation operation) {
        take();
        for (kest::fwk::CHistoryUndoManager* member : session.group.GetMembers()) member->RegisterChangeObserver(this);
        session.group.RegisterObserver(this);
        try {
            operation();
        } catch (...) {
            stopWatching();
            throw;
        }
        stopWatching();
        take();
    }
    bool saw(const std::string& state) const {
        return std::find(states.begin(), states.end(), state) != states.end() ||
               std::find(unsettled.begin(), unsettled.end(), withoutLinks(state)) != unsettled.end();
    }

    void OnHistoryChanges(kest::fwk::CHistoryUndoManager*, const kest::fwk::HistoryChange* changes,
                          size_t count) override {
        take();
        for (size_t i = 0; i < count; ++i) {
            if (releases(changes[i].kind)) {
                unsettled.push_back(withoutLinks(states.back()));
                return;
            }
        }
    }
    static bool releases(kest::fwk::HistoryChangeKind kind) {
        using K = kest::fwk::HistoryChangeKind;
        return kind == K::kTrimmed || kind == K::kRedoTrimmed || kind == K::kRedoDiscarded || kind == K::kCleared ||
               kind == K::kStepFailed || kind == K::kNoOpRemoved || kind == K::kAnnulled ||
               kind == K::kGroupTakenBack || kind == K::kGroupCancelled || kind == K::kAssigned ||
               kind == K::kBranchDropped;
    }
    void OnActiveChanged(kest::fwk::CHistoryGroup*, kest::fwk::CHistoryUndoManager*) override { take(); }
    void OnActiveHistoryChanged(kest::fwk::CHistoryGroup*, kest::fwk::CHistoryUndoManager*,
                                const kest::fwk::HistoryStatus&) override {}
    void OnMemberAdded(kest::fwk::CHistoryGroup*, kest::fwk::CHistoryUndoManager* member) override {
        member->RegisterChangeObserver(this);
        take();
    }
    void OnMemberRemoved(kest::fwk::CHistoryGroup*, kest::fwk::CHistoryUndoManager*) override { take(); }
    void take() { states.push_back(session.state()); }
    void stopWatching() {
        session.group.UnregisterObserver(this);
        for (const std::unique_ptr<Doc>& doc : session.docs) doc->history.UnregisterChangeObserver(this);
    }

    Session& session;
    std::vector<std::string> states;
    std::vector<std::string> unsettled;
};

/// A translator that runs `meddle` once, while a command is written.
class Meddling : public kest::fwk::ICommandParamTranslator {
public:
    explicit Meddling(std::function<void()> meddle) : m_meddle(std::move(meddle)) {}
    std::string ToReadable(const std::string& value) const override {
        if (m_meddle) {
            const std::function<void()> once = std::move(m_meddle);
            m_meddle = nullptr;
            once();
        }
        return value;
    }
    std::string FromReadable(const std::string& readable) const override { return readable; }

private:
    mutable std::function<void()> m_meddle;
};

}  // namespace group_session

#endif  // BASECOMMAND_TESTS_JOURNAL_GROUP_SESSION_H
