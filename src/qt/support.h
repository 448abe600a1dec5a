// What the add-on's classes share: the state their signals report, the walk that
// signals its changes, running an operation for a widget, and the action factory.
#ifndef KEST_FWK_QT_SUPPORT_H
#define KEST_FWK_QT_SUPPORT_H

#include <kest/fwk/qt/history.h>

#include "../first_exception.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QPointer>
#include <QString>

#include <climits>
#include <cstddef>
#include <functional>
#include <memory>

namespace kest {
namespace fwk {
namespace qt {

class HistoryGroup;

namespace detail {

inline int toInt(size_t value) { return value > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value); }

inline QString nameOf(const ICommand* command) { return command ? QString::fromUtf8(command->GetName()) : QString(); }

struct UndoState {
    bool canUndo = false;
    bool canRedo = false;
    QString undoText;
    QString redoText;
    int index = 0;
    bool clean = false;
    /// The history's count of changes to the document: indexChanged comes when it
    /// moved, also at the same index (a merge).
    unsigned long long changes = 0;
};

UndoState stateOf(History& history);

// What the add-on reads of a History beyond its public interface.
struct HistoryAccess {
    static unsigned long long documentChanges(const History& history);
};

// Every Undo and Redo action of the add-on looks again at whether its step would be
// refused after any History changed: a linked action's parts lie in other documents.
void registerAction(QAction* action, std::function<void()> refresh);
void refreshActions();

using fwk::detail::FirstException;

// Signals every field of `cache` that differs from what `read` returns now. The state
// is read afresh after each signal: a slot may have changed the history meanwhile,
// and then its own (nested) walk has signalled the newer values already. Stops when
// a slot destroyed `source`, which owns `cache`. A slot's exception does not stop the
// other signals; the first one is thrown at the end.
template <typename Source, typename Read>
void signalChanges(Source* source, UndoState& cache, Read read) {
    const QPointer<Source> alive(source);
    FirstException first;
    UndoState now = read();
    const auto changed = [&](auto field, auto signal) {
        if (!alive || now.*field == cache.*field) return;
        cache.*field = now.*field;
        const auto value = now.*field;
        first.run([&] { (source->*signal)(value); });
        if (alive) now = read();
    };
    changed(&UndoState::canUndo, &Source::canUndoChanged);
    changed(&UndoState::canRedo, &Source::canRedoChanged);
    changed(&UndoState::undoText, &Source::undoTextChanged);
    changed(&UndoState::redoText, &Source::redoTextChanged);
    if (alive && (now.index != cache.index || now.changes != cache.changes)) {
        cache.index = now.index;
        cache.changes = now.changes;
        const int index = now.index;
        first.run([&] { Q_EMIT source->indexChanged(index); });
        if (alive) now = read();
    }
    changed(&UndoState::clean, &Source::cleanChanged);
    first.rethrowIfAny();
}

// Runs `operation` for a widget (an action, a view's selection): Qt's event loop
// cannot carry an exception, so a failure or an exception becomes actionFailed of
// `history`, which the operation may have destroyed meanwhile.
template <typename Operation>
void runForWidget(History* history, const QString& what, Operation operation) {
    const QPointer<History> alive(history);
    QString message;
    try {
        if (operation()) {
            return;
        }
        message = QCoreApplication::translate("kest::fwk::qt::History", "%1 failed").arg(what);
    } catch (const std::exception& error) {
        message = QCoreApplication::translate("kest::fwk::qt::History", "%1 failed: %2")
                      .arg(what, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        message = QCoreApplication::translate("kest::fwk::qt::History", "%1 failed: unknown exception").arg(what);
    }
    if (alive) {
        Q_EMIT history->actionFailed(message);
    }
}

// What an Undo (or Redo) action of `history` runs when triggered; `what` is its text.
// A linked entry that other documents' newer entries hold back is reported as refused
// without trying.
void triggerStep(History* history, bool undo, const QString& what);

// Why the next undo (or redo) of `manager` (null: none) would be refused, empty when
// it would not; `what` is the action's text.
QString refusal(CHistoryUndoManager* manager, bool undo, const QString& what);

inline QString actionText(const QString& prefix, const QString& text) {
    const QLatin1String placeholder("%1");
    if (prefix.contains(placeholder)) {
        return text.isEmpty() ? QString(prefix).remove(placeholder).simplified() : prefix.arg(text);
    }
    return text.isEmpty() ? prefix : prefix + QLatin1Char(' ') + text;
}

// An Undo (or Redo) action following `source` (a History or a HistoryGroup, which
// have the same signals); `trigger` runs when it is triggered.
// `source`'s manager (a HistoryGroup's: its active history's), or null.
inline CHistoryUndoManager* managerOf(History* source) { return source->manager(); }
CHistoryUndoManager* managerOf(HistoryGroup* source);

template <typename Source, typename Trigger>
QAction* makeAction(Source* source, bool undo, QObject* parent, const QString& prefix, Trigger trigger) {
    const QString pattern = !prefix.isEmpty() ? prefix
                            : undo            ? QCoreApplication::translate("kest::fwk::qt::History", "Undo")
                                              : QCoreApplication::translate("kest::fwk::qt::History", "Redo");
    QAction* action = new QAction(parent);
    action->setShortcuts(undo ? QKeySequence::Undo : QKeySequence::Redo);
    action->setText(actionText(pattern, undo ? source->undoText() : source->redoText()));
    // Enabled when the step would go through; a refusal says why in the tool tip (an
    // empty one shows the text again).
    const QPointer<Source> followed(source);
    const std::shared_ptr<QString> shown = std::make_shared<QString>();
    const auto refresh = [action, followed, undo, shown] {
        if (!followed) {
            return;
        }
        const QString why = refusal(managerOf(followed), undo, action->text());
        action->setEnabled(why.isEmpty() && (undo ? followed->canUndo() : followed->canRedo()));
        if (*shown != why) {
            *shown = why;
            action->setToolTip(why);
        }
    };
    refresh();
    QObject::connect(source, undo ? &Source::canUndoChanged : &Source::canRedoChanged, action, refresh);
    QObject::connect(source, undo ? &Source::undoTextChanged : &Source::redoTextChanged, action,
                     [action, pattern, refresh](const QString& text) {
                         action->setText(actionText(pattern, text));
                         refresh();
                     });
    QObject::connect(source, &QObject::destroyed, action, [action] {
        action->setEnabled(false);
        action->setToolTip(QString());
    });
    registerAction(action, refresh);
    QObject::connect(action, &QAction::triggered, source, [action, trigger] { trigger(action->text()); });
    return action;
}

}  // namespace detail
}  // namespace qt
}  // namespace fwk
}  // namespace kest

#endif  // KEST_FWK_QT_SUPPORT_H
