// What the Qt add-on's tests share: commands that set a value, fail or throw, and a
// log of every signal a History or HistoryGroup emits, in order.
#ifndef BASECOMMAND_TESTS_QT_FIXTURE_H
#define BASECOMMAND_TESTS_QT_FIXTURE_H

#include <kest/fwk/history.h>
#include <kest/fwk/qt/history.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

#include <ostream>

/// Readable failures: gtest finds this by argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace qtfixture {

enum class Outcome { Succeed, Fail, Throw };

/// Adds its amount to a counter; its undo succeeds, fails or throws as told.
class Step : public kest::fwk::CBaseCommand {
public:
    Step(const char* name, int& target, int amount, Outcome undo = Outcome::Succeed)
        : CBaseCommand(name), m_target(target), m_amount(amount), m_undo(undo) {}
    bool DoAction() override {
        m_target += m_amount;
        return true;
    }
    bool UndoAction() override {
        if (m_undo == Outcome::Throw) {
            throw std::runtime_error("disk gone");
        }
        if (m_undo == Outcome::Fail) {
            return false;
        }
        m_target -= m_amount;
        return true;
    }

private:
    int& m_target;
    int m_amount;
    Outcome m_undo;
};

/// Runs a new Step on `manager` and records it; the handle keeps no reference after.
inline void record(kest::fwk::CHistoryUndoManager* manager, const char* name, int& target, int amount = 1,
                   Outcome undo = Outcome::Succeed) {
    kest::fwk::RefCountedAutoPtr<kest::fwk::ICommand> step(new Step(name, target, amount, undo));
    manager->ExecuteCommand(step, true);
}

/// "canUndo=1", "undoText=Move", "index=2", "history", ... as they are emitted.
template <typename Source>
void logSignals(Source* source, QStringList& log) {
    QObject::connect(source, &Source::historyChanged, [&log] { log << QStringLiteral("history"); });
    QObject::connect(source, &Source::canUndoChanged, [&log](bool v) { log << QStringLiteral("canUndo=%1").arg(v); });
    QObject::connect(source, &Source::canRedoChanged, [&log](bool v) { log << QStringLiteral("canRedo=%1").arg(v); });
    QObject::connect(source, &Source::undoTextChanged, [&log](const QString& v) { log << "undoText=" + v; });
    QObject::connect(source, &Source::redoTextChanged, [&log](const QString& v) { log << "redoText=" + v; });
    QObject::connect(source, &Source::indexChanged, [&log](int v) { log << QStringLiteral("index=%1").arg(v); });
    QObject::connect(source, &Source::cleanChanged, [&log](bool v) { log << QStringLiteral("clean=%1").arg(v); });
}

}  // namespace qtfixture

#endif  // BASECOMMAND_TESTS_QT_FIXTURE_H
