// Qt's way on QUndoStack and the same program ported onto the add-on run one script:
// everything a user sees after each step is the same.
#include <QString>
#include <QStringList>

#include <gmock/gmock.h>

#include <cstdio>

namespace original {
QStringList runScript();
}
namespace ported {
QStringList runScript();
}

namespace {

TEST(QUndoStackPort, BehavesAsTheOriginal) {
    const QStringList expected = original::runScript();
    const QStringList actual = ported::runScript();
    ASSERT_EQ(actual.size(), expected.size());
    for (int step = 0; step < expected.size(); ++step) {
        EXPECT_EQ(actual.at(step), expected.at(step));
        if (qEnvironmentVariableIsSet("PORT_LOG")) std::printf("%s\n", qPrintable(expected.at(step)));
    }
}

}  // namespace
