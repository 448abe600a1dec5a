// A Qt host built against an installed basecommand::qt: its Undo action follows the
// history and undoes.
#include <kest/fwk/history.h>
#include <kest/fwk/qt/history.h>

#include <QAction>
#include <QApplication>

#include <cstdio>

// Records one command through the Qt history's manager, then lets the QAction do the undoing, so
// the exit code shows whether action and history stay in step both ways. It returns 0 on success,
// 1 otherwise.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kest::fwk::qt::History history;
    QAction* undo = history.createUndoAction(&history);
    int value = 0;
    history.manager()->ExecuteCommand(kest::fwk::MakeFunctionCommand(
                                          "Set", [&] { return value = 1; },
                                          [&] {
                                              value = 0;
                                              return true;
                                          }),
                                      true);
    // Taken before the trigger: undoing the only entry disables the action again.
    const bool followed = undo->isEnabled() && undo->text() == QStringLiteral("Undo Set");
    undo->trigger();
    if (!followed || value != 0 || undo->isEnabled()) {
        std::printf("qt host: FAILED\n");
        return 1;
    }
    std::printf("qt host: ok\n");
    return 0;
}
