// The floor: the least code that keeps a history with the containers the
// library's binary interface fixes (std::list stacks, a std::vector child list, a
// std::set of sinks, a std::map of parameters), with none of the library's
// virtual hooks, guarantees against re-entrant sinks or layout constraints. Its
// operations are out of line, in their own file, as a library's would be.
#ifndef BASECOMMAND_BENCH_FLOOR_H
#define BASECOMMAND_BENCH_FLOOR_H

#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace floorimpl {

/// A reference-counted command with virtual do and undo.
class Command {
public:
    Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void addRef() { ++m_refs; }
    void release() {
        if (--m_refs == 0) {
            delete this;
        }
    }
    virtual bool doAction() = 0;
    virtual bool undoAction() = 0;
    /// Takes `next` in, as typing does; false (the default) keeps them apart.
    virtual bool mergeWith(Command*) { return false; }
    /// The bytes the command keeps alive, for a budget.
    virtual std::size_t cost() const { return 0; }

protected:
    virtual ~Command() = default;

private:
    int m_refs = 1;
};

/// The host's command of the floor back end.
class HostCommand final : public Command {
public:
    bool doAction() override;
    bool undoAction() override;

private:
    long m_value = 0;
};

/// A keystroke: the newest one takes in the next.
class TypingCommand final : public Command {
public:
    bool doAction() override;
    bool undoAction() override;
    bool mergeWith(Command* next) override;

private:
    long m_typed = 1;
};

/// A host command that keeps one byte alive.
class CostedCommand final : public Command {
public:
    bool doAction() override;
    bool undoAction() override;
    std::size_t cost() const override { return 1; }

private:
    long m_value = 0;
};

/// A group: does its children first to last, undoes them last to first.
class Complex final : public Command {
public:
    bool doAction() override;
    bool undoAction() override;
    void add(Command* child);
    bool isEmpty() const { return m_children.empty(); }
    void remove(Command* child);

protected:
    ~Complex() override;

private:
    std::vector<Command*> m_children;
};

/// An observer told of every recorded command.
struct Sink {
    virtual ~Sink() = default;
    virtual void onAdd(Command* command, Complex* top, std::size_t depth) = 0;
};

/// Executes, nests complex commands and tells sinks by a plain walk.
class Manager {
public:
    Manager() = default;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    bool execute(Command* command);
    void addSink(Sink* sink);

protected:
    Complex* record(Command* command);

    std::list<Complex*> m_complexStack;
    std::set<Sink*> m_sinks;
};

/// A manager with an undo and a redo stack.
class UndoManager : public Manager {
public:
    UndoManager() = default;
    ~UndoManager();

    bool execute(Command* command);
    bool undo();
    bool redo();
    /// As the library steps: the entry leaves its stack before the action runs.
    bool undoDetached();
    bool redoDetached();
    /// Execute, but the newest entry may take the command in (then not stored).
    bool executeMerging(Command* command);
    /// Execute, then the oldest entries go while the history costs more than the budget.
    bool executeBudgeted(Command* command);
    void setBudget(std::size_t bytes, std::size_t minimumSteps);
    void openComplex();
    void closeComplex();
    void setUndoDepth(std::size_t depth);

private:
    static void clear(std::list<Command*>& stack);

    std::list<Command*> m_undoStack;
    std::list<Command*> m_redoStack;
    std::size_t m_budget = 0;
    std::size_t m_minimumSteps = 0;
    std::size_t m_cost = 0;
};

/// Named parameters in a std::map, replaced and looked up by name.
struct Param {
    virtual ~Param() = default;
};

class ParamCommand {
public:
    ParamCommand() = default;
    ParamCommand(const ParamCommand&) = delete;
    ParamCommand& operator=(const ParamCommand&) = delete;
    ~ParamCommand();

    void addParam(const char* name, Param* param);
    Param* getParam(const char* name);

private:
    std::map<std::string, Param*> m_params;
};

}  // namespace floorimpl

#endif  // BASECOMMAND_BENCH_FLOOR_H
