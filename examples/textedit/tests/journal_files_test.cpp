// The journaled editor's exit status where its journal file cannot be used: held
// by another writer, or no regular file.
#include "journal_files.h"

#include <kest/fwk/history.h>
#include <kest/fwk/journal/registry.h>
#include <kest/fwk/journal/writer.h>

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using ::testing::HasSubstr;

std::string scratch(const std::string& name) {
    const std::string path = ::testing::TempDir() + "textedit_journal_files_" + name;
    std::remove(path.c_str());
    return path;
}

std::string readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Outcome {
    int status;
    std::string err;
};

Outcome run(const std::string& journal, bool recover) {
    const std::string script = scratch("script.txt");
    std::ofstream(script) << "insert 0 late\n";
    std::ostringstream out;
    std::ostringstream err;
    const int status = textedit::runJournaled(journal, recover, script, out, err);
    std::remove(script.c_str());
    return Outcome{status, err.str()};
}

TEST(JournalFilesTest, AJournalInUseIsRefusedWithStatusTwoAndLeftAlone) {
    const std::string path = scratch("in_use.journal");
    kest::fwk::CHistoryUndoManager history;
    kest::fwk::journal::CommandRegistry registry;
    kest::fwk::journal::JournalWriter holder;
    ASSERT_TRUE(holder.Create(path, &history, &registry, "other")) << holder.GetError();
    const std::string before = readBytes(path);
    const Outcome recovered = run(path, true);
    EXPECT_EQ(recovered.status, 2);
    EXPECT_THAT(recovered.err, HasSubstr("is in use by another writer or recovery"));
    EXPECT_TRUE(readBytes(path) == before);
    holder.Close();
    std::remove(path.c_str());
}

#if !defined(_WIN32)
TEST(JournalFilesTest, AFifoIsRefusedWithStatusTwoWithoutWaiting) {
    const std::string path = scratch("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const Outcome created = run(path, false);
    EXPECT_EQ(created.status, 2);
    EXPECT_THAT(created.err, HasSubstr("exists already"));
    const Outcome recovered = run(path, true);
    EXPECT_EQ(recovered.status, 2);
    EXPECT_THAT(recovered.err, HasSubstr("a FIFO, not a regular file"));
    const Outcome device = run("/dev/zero", true);
    EXPECT_EQ(device.status, 2);
    EXPECT_THAT(device.err, HasSubstr("a device, not a regular file"));
    std::remove(path.c_str());
}
#endif

}  // namespace
