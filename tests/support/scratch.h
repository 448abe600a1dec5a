// Scratch files of a test: each test that asks for one gets a directory of its own in
// the system's temporary directory, made at its first request and removed with all it
// holds when the test ends, passed or failed (a program's files outside any test go
// when the program exits). Tests run side by side (ctest -j, two builds at once)
// never share one.
//
//   const std::string journal = scratch::file("edits.journal");  // nothing there yet
#ifndef BASECOMMAND_TESTS_SUPPORT_SCRATCH_H
#define BASECOMMAND_TESTS_SUPPORT_SCRATCH_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace scratch {

namespace detail {

inline long long processId() {
#if defined(_WIN32)
    return _getpid();
#else
    return getpid();
#endif
}

/// The directory of the test running now, removed when the test ends.
class Directory : public ::testing::EmptyTestEventListener {
public:
    static Directory& instance() {
        static Directory* const directory = [] {
            Directory* made = new Directory;
            ::testing::UnitTest::GetInstance()->listeners().Append(made);  // gtest owns it from here
            return made;
        }();
        return *directory;
    }
    /// Whichever is done first, the test's end or the program's.
    ~Directory() override { remove(); }

    std::filesystem::path pathFor(const std::string& name) {
        const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (m_root.empty() || test != m_test) {
            remove();
            make(test);
        }
        std::filesystem::path file = m_root / name;
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return file;
    }

    void OnTestEnd(const ::testing::TestInfo&) override { remove(); }

private:
    Directory() = default;

    // Named after the test, for a reader of what a failed test left; made, not found,
    // so that no other process holds it.
    void make(const ::testing::TestInfo* test) {
        std::string label = test ? std::string(test->test_suite_name()) + "." + test->name() : "outside_tests";
        for (char& c : label) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
            if (!plain) c = '_';
        }
        label = label.substr(0, 80);
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        const std::string stem = "basecommand-" + label + "-" + std::to_string(processId()) + "-";
        for (unsigned attempt = 0;; ++attempt) {
            std::filesystem::path candidate = base / (stem + std::to_string(attempt));
            if (std::filesystem::create_directory(candidate)) {  // throws when it cannot be made
                m_root = candidate;
                break;
            }
        }
        m_test = test;
        m_owner = processId();
    }
    void remove() {
        // A forked child leaves its parent's directory alone.
        if (!m_root.empty() && m_owner == processId()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_root, ignored);
        }
        m_root.clear();
        m_test = nullptr;
    }

    std::filesystem::path m_root;
    const ::testing::TestInfo* m_test = nullptr;
    long long m_owner = 0;
};

}  // namespace detail

/// A path named `name` in the running test's directory, with nothing there.
inline std::string file(const std::string& name) { return detail::Directory::instance().pathFor(name).string(); }

}  // namespace scratch

#endif  // BASECOMMAND_TESTS_SUPPORT_SCRATCH_H
