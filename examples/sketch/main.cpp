// sketch: a small multi-document drawing program on the Qt add-on.
#include "main_window.h"

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sketch"));
    sketch::MainWindow window(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                              QStringLiteral("/recovery"));
    window.show();
    return QApplication::exec();
}
