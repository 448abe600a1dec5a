// The journaled editor's exit status where its journal file cannot be used: held
// by another writer, or no regular file.
#include "journal_files.h"
#include "support/scratch.h"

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
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

using ::testing::HasSubstr;

std::string readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct Outcome {
    int status;
    std::string err;
};

Outcome run(const std::string& journal, bool recover) {
    const std::string script = scratch::file("script.txt");
    std::ofstream(script) << "insert 0 late\n";
    std::ostringstream out;
    std::ostringstream err;
    const int status = textedit::runJournaled(journal, recover, script, out, err);
    std::remove(script.c_str());
    return Outcome{status, err.str()};
}

TEST(JournalFilesTest, AJournalInUseIsRefusedWithStatusTwoAndLeftAlone) {
    const std::string path = scratch::file("in_use.journal");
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

// A journal damaged before its end gives back what its records before the damage
// hold, but is not continued: the session runs unjournaled, the file as it was.
TEST(JournalFilesTest, ADamagedJournalIsRecoveredButNotContinued) {
    const std::string path = scratch::file("damaged.journal");
    ASSERT_EQ(run(path, false).status, 0);
    ASSERT_EQ(run(path, true).status, 0);  // two sessions: the damage is in the first
    std::string bytes = readBytes(path);
    const size_t at = bytes.find("late");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'L';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const Outcome recovered = run(path, true);
    EXPECT_EQ(recovered.status, 1);
    EXPECT_THAT(recovered.err, HasSubstr("checksum"));
    EXPECT_THAT(recovered.err, HasSubstr("is not continued"));
    EXPECT_TRUE(readBytes(path) == bytes);
    std::remove(path.c_str());
}

#if !defined(_WIN32)
TEST(JournalFilesTest, AFifoIsRefusedWithStatusTwoWithoutWaiting) {
    const std::string path = scratch::file("fifo");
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

// A journal that stops (here the file may grow no further, as on a full disk) is said at
// once, between the command that stopped it and the next, and once: after a kill the
// buffer's later changes would be gone.
TEST(JournalFilesTest, AStoppedJournalIsSaidAtOnce) {
    const std::string journal = scratch::file("full.journal");
    const std::string script = scratch::file("stopping.txt");
    const std::string big(3000, 'x');
    std::ofstream(script) << "insert 0 " << big << "\ninsert 0 " << big << "\nshow\n";
    std::ostringstream both;  // output and errors in the order they were said
    int status = 0;
    {
        rlimit before;
        getrlimit(RLIMIT_FSIZE, &before);
        void (*const handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before;
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        status = textedit::runJournaled(journal, false, script, both, both);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, handler);
    }
    const std::string said = both.str();
    const std::string stop = "the journal stopped: ";
    const size_t at = said.find(stop);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_LT(said.find("> insert 0 x", said.find("> insert 0 x") + 1), at) << said;
    EXPECT_LT(at, said.find("> show")) << said;
    EXPECT_EQ(said.find(stop, at + 1), std::string::npos) << "said once: " << said;
    EXPECT_EQ(status, 1);
    std::remove(script.c_str());
    std::remove(journal.c_str());
}
#endif

}  // namespace
