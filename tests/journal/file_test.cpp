// The journal's files: the lock that keeps a second writer or recoverer out, what
// is no regular file, the limits, a device that fills up, a killed writer's mapping.
#include "file_io.h"
#include "journal_host.h"
#include "support/scratch.h"

#include <kest/fwk/journal/history_file.h>
#include <kest/fwk/journal/recovery.h>
#include <kest/fwk/journal/writer.h>

#include <gmock/gmock.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using journal_host::Host;
using journal_host::put;
using journal_host::readBytes;
using kest::fwk::journal::JournalRecovery;
using kest::fwk::journal::JournalWriter;
using kest::fwk::journal::RecoveryStatus;
using kest::fwk::journal::detail::AppendFile;
using ::testing::HasSubstr;

// The same fingerprint goes to the create, replay and load calls in these tests, so no refusal
// seen here comes from a differing fingerprint.
const char kFingerprint[] = "doc";

// Takes the current text length as the position on each turn, so each digit lands after the last
// one. The digits start at 0 again on each call: a count of 12 puts 0 to 9, then 0 and 1.
void putMany(Host& host, int count) {
    for (int i = 0; i < count; ++i) {
        host.history.ExecuteCommand(put(host.document, host.document.text.size(), std::to_string(i % 10)), true);
    }
}

// Gives one problem a line and an empty string when there are none. The tests look for a substring
// in it, so they depend neither on how many problems there are nor on their order.
std::string problemsOf(const JournalRecovery& recovery) {
    std::string all;
    for (const std::string& problem : recovery.GetProblems()) all += problem + "\n";
    return all;
}

/// A journal of `count` recordings, closed; returns the history it holds.
std::string writeJournal(const std::string& path, int count) {
    // Declared before the journal, so it is destroyed after it: the writer holds pointers to this
    // host's history and registry.
    Host host;
    JournalWriter journal;
    // The non-fatal check is needed here, since gtest's ASSERT macros return without a value and
    // do not compile in a function that returns a string.
    EXPECT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint)) << journal.GetError();
    putMany(host, count);
    journal.Close();
    return host.state();
}

TEST(JournalLockTest, ASecondWriterOrRecovererIsRefusedAndTheFileIsUntouched) {
    const std::string path = scratch::file("locked");
    Host writing;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &writing.history, &writing.registry, kFingerprint));
    putMany(writing, 3);
    // Taken while the writer is still open, so it may hold more than the records. It is only
    // compared whole, before and after the refused replay.
    const std::string bytes = readBytes(path);
    {
        Host second;
        JournalRecovery recovery(&second.history, &second.registry);
        EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kRefused);
        EXPECT_THAT(problemsOf(recovery), HasSubstr("is in use by another writer or recovery"));
        // A refusal comes before anything is replayed: the second history has no entry at all.
        EXPECT_EQ(second.history.undoCount(), 0u);
        EXPECT_TRUE(readBytes(path) == bytes);
    }
    // One more edit after the refusal shows that the first writer was not disturbed, since the
    // state compared below includes it.
    putMany(writing, 1);
    const std::string written = writing.state();
    journal.Close();

    // A recovery holds the lock from its replay on, and hands it to the writer that
    // continues it: two recoveries never both continue one journal.
    Host first;
    JournalRecovery recovered(&first.history, &first.registry);
    ASSERT_EQ(recovered.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovered);
    EXPECT_EQ(first.state(), written);
    JournalWriter continued;
    // The lock has a different holder in each round: in round 0 the recovery that replayed the
    // file, in round 1 the writer that continued it. The intruder is refused in both and the bytes
    // stay the same.
    for (int round = 0; round < 2; ++round) {
        const std::string before = readBytes(path);
        Host other;
        JournalRecovery recovery(&other.history, &other.registry);
        EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kRefused) << "round " << round;
        EXPECT_FALSE(recovery.CanContinue());
        EXPECT_TRUE(readBytes(path) == before) << "round " << round;
        if (round == 0) {
            // Done at the end of round 0, after that round's refused attempt, so that round 1
            // meets the lock in the writer's hands.
            ASSERT_TRUE(continued.Continue(recovered)) << continued.GetError();
        }
    }
    // The first recovery is still alive here, so the replay below succeeds only if the lock really
    // passed to the writer and went with its closing.
    continued.Close();
    Host last;
    JournalRecovery recovery(&last.history, &last.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << "closing unlocks";
}

TEST(JournalLockTest, AWriterThatStopsLetsARecoveryIn) {
    const std::string path = scratch::file("stopped_unlocks");
    Host host;
    JournalWriter journal;
    ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    putMany(host, 2);
    // The state without the oversized command. That command still changes the host's document, so
    // the recovered state is compared with this one and not with the host's later state.
    const std::string before = host.state();
    // A record longer than a journal's record may be stops the writer.
    host.history.ExecuteCommand(put(host.document, 0, std::string(kest::fwk::journal::detail::kMaxRecordBytes, 'x')),
                                true);
    EXPECT_TRUE(journal.HasFailed());
    EXPECT_THAT(journal.GetError(), HasSubstr("a journal's record may be"));
    Host reader;
    JournalRecovery recovery(&reader.history, &reader.registry);
    // The stopped writer is neither closed nor destroyed at this point, so stopping alone must
    // release the lock. A complete status, not a torn one, also shows that no part of the long
    // record was left in the file.
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(reader.state(), before);
}

// --- what is not a regular file -----------------------------------------------

TEST(JournalFileTest, WhatIsNoRegularFileIsRefusedBeforeItIsRead) {
    // TempDir ends with a separator, which the loop below strips: "/tmp/" becomes "/tmp". The size
    // check keeps a bare "/" from becoming an empty path.
    std::string directory = ::testing::TempDir();
    while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    std::vector<std::string> paths = {directory};
#if !defined(_WIN32)
    const std::string fifo = scratch::file("fifo");
    // mkfifo fails when the path already exists, so the pipe is removed by name at the end of the
    // test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);         // reading it would wait for a writer for ever
    paths.push_back("/dev/zero");  // reading it would never end
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Host host;
        JournalRecovery recovery(&host.history, &host.registry);
        EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kRefused);
        EXPECT_THAT(problemsOf(recovery), HasSubstr("not a regular file"));
        std::string error;
        // The one-call loader has no list of problems to ask for, so its refusal is read from the
        // error string.
        EXPECT_FALSE(kest::fwk::journal::LoadHistory(path, &host.history, &host.registry, kFingerprint, &error));
        EXPECT_THAT(error, HasSubstr("not a regular file"));
        JournalWriter journal;
        // Creating must fail as well, or a journal would be written into a pipe or a device.
        EXPECT_FALSE(journal.Create(path, &host.history, &host.registry, kFingerprint));
    }
#if !defined(_WIN32)
    std::remove(fifo.c_str());
#endif
}

#if !defined(_WIN32)
TEST(JournalFileTest, AFileLongerThanAJournalMayBeIsRefusedBeforeItIsRead) {
    const std::string path = scratch::file("huge");
    { std::ofstream(path, std::ios::binary) << "x"; }
    // Extends the one-byte file to a single byte past the limit. The added length is a hole, so
    // the test needs no disk space of that size.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kest::fwk::journal::detail::kMaxFileBytes) + 1), 0);  // sparse
    Host host;
    JournalRecovery recovery(&host.history, &host.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kRefused);
    EXPECT_THAT(problemsOf(recovery), HasSubstr("bytes long, more than the"));
    std::remove(path.c_str());
}

// --- a device that fills up -----------------------------------------------------

/// Files this process writes may not grow past `bytes` while it lives: as a full
/// device, a write is cut short and then fails.
class FileSizeLimit {
public:
    // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
    // process. With it ignored, a write past the limit fails with EFBIG instead. Both settings
    // belong to the whole process, so an object of this class should live only around the writes
    // under test.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        // Only the soft limit is lowered. The hard one keeps its old value, since an unprivileged
        // process could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // Undone in reverse order: the limit is lifted first, while the signal is still ignored.
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_before;
    void (*m_handler)(int);
};

TEST(JournalFileTest, AWriteCutShortIsCutBackToTheLastCompleteRecord) {
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "write calls");
        const std::string path = scratch::file("full");
        std::string kept;
        std::string error;
        {
            // Declared before the limit, so the limit is lifted first when the block ends and the
            // file is closed without it.
            AppendFile file;
            // The choice is made before the file is created, so both ways of writing go through
            // the same steps and must give the same bytes.
            if (!mapped) file.useWriteCalls();
            const FileSizeLimit limit(10000);
            ASSERT_TRUE(file.createNew(path, error)) << error;
            // A record is 300 bytes with its newline. 33 of them make 9900 bytes, and the 34th
            // would end at 10200, past the limit of 10000, so only 100 bytes of it would fit.
            const std::string record = std::string(299, 'r') + "\n";
            while (file.write(record, error)) kept += record;
            EXPECT_THAT(error, HasSubstr("File too large"));
            EXPECT_FALSE(file.write(record, error)) << "the device is still full";
        }
        EXPECT_EQ(kept.size(), 9900u);
        // Had the 100 bytes that still fitted stayed behind, the file would be longer than the
        // accepted records.
        EXPECT_TRUE(readBytes(path) == kept) << "no torn fragment";
        std::remove(path.c_str());
    }
}

TEST(JournalFileTest, AWriterOnAFullDeviceStopsAndItsJournalRecoversWhole) {
    const std::string path = scratch::file("writer_full");
    Host host;
    JournalWriter journal;
    std::string before;
    {
        const FileSizeLimit limit(5000);
        ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint));
        // The bound of 1000 only ends the loop if the writer never fails; the check after the
        // block then reports that.
        for (int i = 0; i < 1000 && !journal.HasFailed(); ++i) {
            // Saved before each edit, so when the loop stops it holds the state without the edit
            // whose record did not fit.
            before = host.state();
            putMany(host, 1);
        }
    }
    ASSERT_TRUE(journal.HasFailed());
    EXPECT_THAT(journal.GetError(), HasSubstr("File too large"));
    Host reader;
    JournalRecovery recovery(&reader.history, &reader.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(reader.state(), before);
}

// --- a killed writer's mapping ----------------------------------------------------

TEST(JournalFileTest, AKilledWritersRecordsAreAllThereAndCloseCutsTheFileToThem) {
    const std::string path = scratch::file("killed");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only by _exit or by the signal, so it never runs the parent's remaining
    // tests or any destructor.
    if (child == 0) {
        Host host;
        JournalWriter journal;
        if (!journal.Create(path, &host.history, &host.registry, kFingerprint)) _exit(3);
        putMany(host, 50);
        // SIGKILL cannot be caught, so neither Close nor a destructor trims the file. What was
        // stored in a shared mapping still reaches the file, as the kernel owns those pages.
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that could not create the journal exits with 3 instead, and the test ends here.
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string left = readBytes(path);
    // The records are text without zero bytes, so the first zero marks their end and serves as
    // their length in the checks below.
    const size_t used = left.find('\0');
    ASSERT_NE(used, std::string::npos) << "the preallocated rest of the chunk is zero-filled";
    EXPECT_EQ(left.find_first_not_of('\0', used), std::string::npos);

    Host reference;
    putMany(reference, 50);
    Host reader;
    JournalRecovery recovery(&reader.history, &reader.registry);
    // From the file the zero-filled tail counts as unused space and the status is complete, while
    // the same bytes given as text below end in a torn record.
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(recovery.GetRecordsReplayed(), 50u);
    EXPECT_EQ(reader.state(), reference.state());
    // The same bytes replayed as text: the zero-filled tail is a torn record there.
    Host fromText;
    JournalRecovery textRecovery(&fromText.history, &fromText.registry);
    EXPECT_EQ(textRecovery.ReplayText(left, kFingerprint), RecoveryStatus::kCompleteTornTail);
    EXPECT_EQ(fromText.state(), reference.state());

    // Continued, the journal goes on after the last record, and closing cuts it there.
    JournalWriter continued;
    ASSERT_TRUE(continued.Continue(recovery)) << continued.GetError();
    // The edits go to the reader's history, the one the recovery replayed onto and the continued
    // writer now follows.
    putMany(reader, 2);
    continued.Close();
    const std::string closed = readBytes(path);
    // The first 50 records keep their bytes: continuing appends after them and rewrites nothing.
    EXPECT_EQ(closed.compare(0, used, left, 0, used), 0);
    EXPECT_EQ(closed.find('\0'), std::string::npos);
    EXPECT_EQ(closed.back(), '\n');
    Host again;
    JournalRecovery last(&again.history, &again.registry);
    EXPECT_EQ(last.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(last);
    EXPECT_EQ(again.state(), reader.state());
}

// A writer of the parent used and destroyed in a forked child: the child goes on
// without the parent's threads (nor their locks, which the fork may have caught
// held) and must neither hang nor crash; the parent's journal is untouched by it.
TEST(JournalFileTest, AWriterMadeBeforeAForkIsUsedAndClosedInTheChild) {
    // Closed at once, and closed after records past the pages made ahead and past
    // the first chunk, which replaces the mapping.
    for (const int records : {0, 1200}) {
        const std::string path = scratch::file("forked" + std::to_string(records));
        Host host;
        std::string state;
        {
            JournalWriter journal;
            ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint)) << journal.GetError();
            putMany(host, 20);
            // Taken before the fork. The child edits its own copy of the document, so the parent's
            // stays at these 20 edits and the journal must recover to exactly this.
            state = host.state();
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                alarm(60);  // a hang fails the test rather than stalling it
                for (int i = 0; i < records; ++i) {
                    // 1200 puts of 1000 characters are 1.2 million bytes of text alone.
                    host.history.ExecuteCommand(put(host.document, host.document.text.size(), std::string(1000, 'x')),
                                                true);
                }
                // Read before Close, so the exit code tells whether the records were accepted, not
                // how the closing went.
                const bool written = !journal.HasFailed();
                journal.Close();
                _exit(written ? 0 : 4);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // If the alarm fires, its signal kills the child, so a hang shows up here as a child
            // that did not exit.
            ASSERT_TRUE(WIFEXITED(status)) << records << ": the child was killed by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0) << records;
        }
        Host reader;
        JournalRecovery recovery(&reader.history, &reader.registry);
        EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
        // The child shared the open journal, yet none of its records may appear here, even when it
        // wrote 1200 of them.
        EXPECT_EQ(reader.state(), state) << records;
    }
}
#endif

// Records across the chunks the journal grows by, with their pages made ahead of them
// while the mapping is replaced at each chunk.
TEST(JournalFileTest, RecordsAcrossSeveralChunksReplayWhole) {
    const std::string path = scratch::file("chunks");
    Host host;
    {
        JournalWriter journal;
        ASSERT_TRUE(journal.Create(path, &host.history, &host.registry, kFingerprint)) << journal.GetError();
        // The letter changes with each record, so a record lost, repeated or swapped with its
        // neighbour changes the text: record 0 is all "a", record 1 all "b", record 26 all "a"
        // again.
        for (int i = 0; i < 3000; ++i)
            host.history.ExecuteCommand(put(host.document, host.document.text.size(),
                                            std::string(1000, static_cast<char>('a' + i % 26))),
                                        true);
        ASSERT_FALSE(journal.HasFailed()) << journal.GetError();
    }
    // The texts alone are 3,000,000 bytes and the bound is 3,145,728, so it is passed only with
    // about 49 more bytes a record for the rest of its line. The writer is gone by now.
    EXPECT_GT(readBytes(path).size(), size_t(3) << 20);
    Host reader;
    JournalRecovery recovery(&reader.history, &reader.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(reader.state(), host.state());
}

TEST(JournalFileTest, AClosedJournalEndsWithItsLastRecord) {
    const std::string path = scratch::file("closed");
    // The journal is already closed when this returns, so the bytes read next are the final ones.
    const std::string state = writeJournal(path, 20);
    const std::string bytes = readBytes(path);
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_EQ(bytes.back(), '\n');
    Host reader;
    JournalRecovery recovery(&reader.history, &reader.registry);
    EXPECT_EQ(recovery.ReplayFile(path, kFingerprint), RecoveryStatus::kComplete) << problemsOf(recovery);
    EXPECT_EQ(reader.state(), state);
}

}  // namespace
