/*
 * Measures what a visible history view costs per change, once for the library and once for Qt's
 * own undo classes. Each benchmark iteration fills a fresh history with N commands, shows it, and
 * only then passes the push, undo and redo rounds to measure.time. The two scenarios follow the
 * same steps, so their results can be compared.
 */
#include "view_scenarios.h"

#include "library_backend.h"
#include "measure.h"

#include <kest/fwk/qt/history.h>
#include <kest/fwk/qt/history_model.h>

#include <QApplication>
#include <QListView>
#include <QUndoStack>
#include <QUndoView>

#include <cstddef>
#include <cstdlib>

namespace bench {

namespace {

// Each round makes three changes, so both scenarios give Measure 3 * 8 = 24. A step added to the
// round has to change that factor too.
const int kRounds = 8;

// QApplication keeps referring to argc and argv after its constructor returns, hence the statics.
// The platform variable must be set before construction, and a value already in the environment
// wins.
void needApplication() {
    static int argc = 1;
    static char name[] = "basecommand_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        if (!std::getenv("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        new QApplication(argc, argv);  // lives as long as the process
    }
}

void show(QWidget& view) {
    view.resize(240, 480);
    view.show();
    // Gets the first layout and paint done before the timed part starts.
    QApplication::processEvents();
}

class QtViewCommand final : public QUndoCommand {
public:
    QtViewCommand() : QUndoCommand(QStringLiteral("Move")) {}
    void redo() override {}
    void undo() override {}
};

}  // namespace

void libraryViewScenario(benchmark::State& state) {
    needApplication();
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Measure measure(state, 3 * kRounds);
    for (auto _ : state) {
        kest::fwk::qt::History history;
        for (std::size_t i = 0; i < n; ++i) {
            BaseHostCommand* command = new BaseHostCommand;
            history.manager()->ExecuteCommand(command, true);
            command->Release();
        }
        kest::fwk::qt::HistoryModel model(&history);
        QListView view;
        view.setModel(&model);
        // Has to follow setModel, which installs a selection model of its own.
        view.setSelectionModel(model.selectionModel());
        show(view);
        measure.time([&] {
            for (int round = 0; round < kRounds; ++round) {
                BaseHostCommand* command = new BaseHostCommand;
                history.manager()->ExecuteCommand(command, true);
                command->Release();
                // Events are processed after each single change; otherwise Qt could combine the
                // repaints of several changes into one.
                QApplication::processEvents();
                history.undo();
                QApplication::processEvents();
                history.redo();
                QApplication::processEvents();
            }
        });
    }
}

void qtViewScenario(benchmark::State& state) {
    needApplication();
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    Measure measure(state, 3 * kRounds);
    for (auto _ : state) {
        QUndoStack stack;
        for (std::size_t i = 0; i < n; ++i) {
            stack.push(new QtViewCommand);
        }
        QUndoView view(&stack);
        show(view);
        measure.time([&] {
            for (int round = 0; round < kRounds; ++round) {
                // The stack takes ownership and calls redo at once. The round ends redone, at the
                // top, so this push discards nothing and each round leaves one more entry.
                stack.push(new QtViewCommand);
                QApplication::processEvents();
                stack.undo();
                QApplication::processEvents();
                stack.redo();
                QApplication::processEvents();
            }
        });
    }
}

}  // namespace bench
