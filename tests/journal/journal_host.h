// A small host for the journal's tests, fuzzer and benchmarks: a text, edits that
// put and take out pieces of it, their parameter types and the registry for them.
#ifndef BASECOMMAND_TESTS_JOURNAL_HOST_H
#define BASECOMMAND_TESTS_JOURNAL_HOST_H

#include <kest/fwk/base_command.h>
#include <kest/fwk/command_reports.h>
#include <kest/fwk/history.h>
#include <kest/fwk/journal/registry.h>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#endif

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace journal_host {

class Number : public kest::fwk::ICommandParam {
public:
    explicit Number(size_t value = 0) : m_value(value) {}
    size_t value() const { return m_value; }
    const char* GetTypeName() const override { return "number"; }
    ICommandParam* Clone() const override { return new Number(m_value); }
    size_t GetCount() const override { return 1; }
    ICommandParam* GetAt(size_t) override { return nullptr; }
    void GetParamInReadableForm(const kest::fwk::ICommandParamTranslator*, std::vector<std::string>& out) override {
        out.push_back(std::to_string(m_value));
    }
    void SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator*,
                                  const std::vector<std::string>& in) override {
        if (in.size() != 1) return;
        size_t parsed = 0;
        const char* end = in[0].data() + in[0].size();
        const std::from_chars_result result = std::from_chars(in[0].data(), end, parsed);
        if (result.ec == std::errc() && result.ptr == end) m_value = parsed;
    }

private:
    size_t m_value;
};

class Text : public kest::fwk::ICommandParam {
public:
    explicit Text(std::string value = std::string()) : m_value(std::move(value)) {}
    const std::string& value() const { return m_value; }
    const char* GetTypeName() const override { return "text"; }
    ICommandParam* Clone() const override { return new Text(m_value); }
    size_t GetCount() const override { return 1; }
    ICommandParam* GetAt(size_t) override { return nullptr; }
    void GetParamInReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                std::vector<std::string>& out) override {
        out.push_back(translator ? translator->ToReadable(m_value) : m_value);
    }
    void SetParamFromReadableForm(const kest::fwk::ICommandParamTranslator* translator,
                                  const std::vector<std::string>& in) override {
        if (in.size() == 1) m_value = translator ? translator->FromReadable(in[0]) : in[0];
    }

private:
    std::string m_value;
};

/// What the commands change, and switches that make their actions fail.
struct Document {
    std::string text;
    bool failUndo = false;
    bool failRedo = false;
    std::string refuse;  // a piece whose undo and redo fail
    int done = 0;        // DoAction calls, first runs and redos
    /// A put that continues the newest one merges into it, one of "!" annuls it.
    bool merges = false;
    /// A put of this piece reports, after its steps, that it changed nothing; an empty
    /// put always does.
    std::string unchanged;
};

/// Puts "text" at "at"; refuses a position past the end.
class Put : public kest::fwk::CBaseCommand, public kest::fwk::IMergeableCommand, public kest::fwk::IEffectReport {
public:
    Put(Document& document, size_t at, const std::string& text) : CBaseCommand("put"), m_document(document) {
        adopt("at", new Number(at));
        adopt("text", new Text(text));
    }
    const char* GetCommandIdentifier() const override { return "put"; }
    bool DoAction() override {
        const size_t at = number();
        if (at > m_document.text.size()) return false;
        if (m_redo && (m_document.failRedo || (!m_document.refuse.empty() && piece() == m_document.refuse)))
            return false;
        m_document.text.insert(at, piece());
        m_redo = true;
        ++m_document.done;
        return true;
    }
    bool UndoAction() override {
        const size_t at = number();
        const std::string inserted = piece();
        if (m_document.failUndo || (!m_document.refuse.empty() && inserted == m_document.refuse)) return false;
        if (at > m_document.text.size() || m_document.text.compare(at, inserted.size(), inserted) != 0) return false;
        m_document.text.erase(at, inserted.size());
        return true;
    }

    kest::fwk::MergeResult MergeWith(kest::fwk::ICommand* next) override {
        Put* more = dynamic_cast<Put*>(next);
        if (!m_document.merges || !more) return kest::fwk::MergeResult::kRefused;
        if (more->text() == "!") return kest::fwk::MergeResult::kAnnulled;
        if (more->at() != at() + text().size()) return kest::fwk::MergeResult::kRefused;
        extend(more->text());
        return kest::fwk::MergeResult::kMerged;
    }
    bool ChangedNothing() override {
        return piece().empty() || (!m_document.unchanged.empty() && piece() == m_document.unchanged);
    }

    size_t at() { return number(); }
    std::string text() { return piece(); }
    /// Takes in a put that continues this one.
    void extend(const std::string& more) { adopt("text", new Text(piece() + more)); }

private:
    // A parameter AddParam could not store stays the caller's.
    void adopt(const char* name, kest::fwk::ICommandParam* param) {
        std::unique_ptr<kest::fwk::ICommandParam> held(param);
        AddParam(name, param);
        held.release();
    }
    // A crafted record may give a parameter of another type: such a put fits nowhere.
    size_t number() {
        const Number* at = dynamic_cast<Number*>(GetParam("at"));
        return at ? at->value() : static_cast<size_t>(-1);
    }
    std::string piece() {
        const Text* text = dynamic_cast<Text*>(GetParam("text"));
        return text ? text->value() : std::string();
    }

    Document& m_document;
    bool m_redo = false;
};

/// `prefix` followed by `number`, as a piece of text to put. (Built by appending: g++ 12
/// warns of an overlapping copy in `"p" + std::to_string(n)` at -O2.)
inline std::string numbered(const char* prefix, unsigned long long number) {
    return std::string(prefix).append(std::to_string(number));
}

/// The registry of Put, Number and Text.
inline void registerHost(kest::fwk::journal::CommandRegistry& registry, Document& document) {
    registry.RegisterCommand("put", [&document] { return new Put(document, 0, ""); });
    registry.RegisterParam("number", [] { return new Number; });
    registry.RegisterParam("text", [] { return new Text; });
}

inline kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> put(Document& document, size_t at, const std::string& text) {
    return kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand>(new Put(document, at, text));
}

/// A command as a text: name, parameters and children, for comparing histories.
inline std::string describe(kest::fwk::ICommand* command) {
    if (!command) return "null";
    std::string out = command->GetName();
    const std::unique_ptr<kest::fwk::IParamIterator> params(command->GetAllParams());
    for (; params && !params->IsEnd(); params->Next()) {
        std::string name;
        kest::fwk::ICommandParam* param = nullptr;
        params->GetCurrent(name, param);
        std::vector<std::string> values;
        if (param) param->GetParamInReadableForm(nullptr, values);
        out += " " + name + "=" + (values.empty() ? std::string("?") : values[0]);
    }
    if (kest::fwk::CBaseCommand* base = dynamic_cast<kest::fwk::CBaseCommand*>(command)) {
        const std::vector<kest::fwk::ICommand*>& children = kest::fwk::CInternalCommandUnlock::GetCommandList(base);
        if (!children.empty()) {
            out += " {";
            for (kest::fwk::ICommand* child : children) {
                out += ' ';
                out += describe(child);
                out += ';';
            }
            out += " }";
        }
    }
    return out;
}

/// A history manager whose stacks a test can read, and that may apply its depth
/// after every recording, as some hosts do.
class Manager : public kest::fwk::CHistoryUndoManager {
public:
    bool trimsEagerly = false;
    std::string state(const Document& document) {
        std::string out = "text='" + document.text + "' undo[";
        for (kest::fwk::ICommand* entry : m_undoStack) {
            out += ' ';
            out += describe(entry);
            out += ';';
        }
        out += " ] redo[";
        for (kest::fwk::ICommand* entry : m_redoStack) {
            out += ' ';
            out += describe(entry);
            out += ';';
        }
        out += " ] clean=" + std::string(IsClean() ? "yes" : "no") + " depth=" + std::to_string(m_undoDepth) +
               " open=" + std::to_string(GetComplexStackCount());
        return out;
    }
    size_t undoCount() const { return m_undoStack.size(); }
    size_t redoCount() const { return m_redoStack.size(); }

protected:
    void AddCommand(kest::fwk::ICommand* command, bool addRef) override {
        CHistoryUndoManager::AddCommand(command, addRef);
        if (trimsEagerly && m_undoDepth > 0 && m_undoStack.size() > static_cast<size_t>(m_undoDepth)) {
            SetUndoDepth(m_undoDepth);
        }
    }
};

/// One host: a document, its history and the registry of its commands. An open group
/// is closed before the history goes, as a host closing its document does.
struct Host {
    Host() { registerHost(registry, document); }
    ~Host() {
        while (history.GetComplexStackCount() > 0) history.CloseComplex();
    }
    std::string state() { return history.state(document); }

    Document document;
    Manager history;
    kest::fwk::journal::CommandRegistry registry;
};

/// A clock that moves on a second at every reading, so that each state has its own time.
inline long long ticking(void* context) {
    long long& now = *static_cast<long long*>(context);
    now += 1000;
    return now;
}

/// Whether branching is on and the saved point, then every state of the tree and the
/// ways on from the current point.
/// The bytes of the file at `path` (empty when there is none).
inline std::string readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline std::string treeOf(const kest::fwk::CHistoryUndoManager& history) {
    std::string out = std::string(" branching=") + (history.IsBranching() ? "on" : "off") +
                      " saved=" + std::to_string(history.GetCleanIndex());
    unsigned long long saved = 0;
    out += history.GetSavedSequence(&saved) ? " saved state #" + std::to_string(saved) + "\n" : "\n";
    kest::fwk::HistoryState state;
    for (size_t i = 0; history.GetState(i, &state); ++i) {
        out += "  #" + std::to_string(state.sequence) + " from #" + std::to_string(state.parentSequence) + " " +
               (state.command ? describe(state.command) : std::string("start")) + " t=" + std::to_string(state.time) +
               " depth=" + std::to_string(state.depth) + (state.onCurrentPath ? " path" : "") +
               (state.isCurrent ? " current" : "") + "\n";
    }
    kest::fwk::HistoryBranch branch;
    for (size_t i = 0; history.GetBranch(i, &branch); ++i) {
        out += "  way " + std::to_string(i) + ": " + describe(branch.first) + " newest #" +
               std::to_string(branch.newestSequence) + (branch.isRedoPath ? " redo" : "") +
               (branch.holdsSavedPoint ? " saved" : "") + "\n";
    }
    return out;
}

/// The stacks, then the tree.
inline std::string treeOf(Host& h) { return h.state() + treeOf(h.history); }

inline void type(Host& h, const std::string& text) {
    h.history.ExecuteCommand(put(h.document, h.document.text.size(), text), true);
}

/// Three ways from the start: "a" then "ab", "c", and "d" made last.
inline void threeWays(Host& h) {
    type(h, "a");
    type(h, "b");
    h.history.UndoSteps(2);
    type(h, "c");
    h.history.Undo();
    type(h, "d");
    h.history.Undo();
}

#if !defined(_WIN32)
/// Runs `writer` in a child process and kills it at a random moment (drawn from
/// `timing`) once it has counted its first operation done. `writer` counts in `done`
/// the operations that returned; it may _exit with a status of its own when it cannot
/// go on. Returns the count at the kill, or -1 with `failure` when the child was not
/// killed (it ended on its own, or the run could not be set up).
template <typename Writer>
long killedRun(Writer writer, std::mt19937& timing, std::string& failure) {
    void* const shared =
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        failure = "no shared memory for the count";
        return -1;
    }
    std::atomic<long>* const done = new (shared) std::atomic<long>(0);
    const pid_t child = fork();
    if (child < 0) {
        munmap(shared, sizeof(std::atomic<long>));
        failure = "fork failed";
        return -1;
    }
    if (child == 0) {
        writer(*done);
        _exit(0);
    }
    int status = 0;
    bool ended = false;
    while (done->load() == 0 && !(ended = waitpid(child, &status, WNOHANG) == child)) usleep(100);
    if (!ended) {
        usleep(static_cast<useconds_t>(timing() % 30000));
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    const long completed = done->load();
    munmap(shared, sizeof(std::atomic<long>));
    if (!WIFSIGNALED(status)) {
        failure =
            "the writer ended before the kill, status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return -1;
    }
    return completed;
}
#endif

}  // namespace journal_host

#endif  // BASECOMMAND_TESTS_JOURNAL_HOST_H
