// sketch: a small multi-document drawing program on the Qt add-on.
#include "main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sketch"));
    sketch::MainWindow window;
    window.show();
    return QApplication::exec();
}
