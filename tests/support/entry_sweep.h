// Checks every GetEntry of a history manager against its stacks, walked.
#ifndef BASECOMMAND_TESTS_SUPPORT_ENTRY_SWEEP_H
#define BASECOMMAND_TESTS_SUPPORT_ENTRY_SWEEP_H

#include "peek.h"

#include <kest/fwk/history.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

namespace probe {

/// Position i is undo entry i counted from the oldest, then the redo entries from the
/// next one on; one past the end reads null.
inline ::testing::AssertionResult entriesMatchStacks(const Peek<kest::fwk::CHistoryUndoManager>& history) {
    size_t position = 0;
    for (auto entry = history.undoStack().rbegin(); entry != history.undoStack().rend(); ++entry, ++position) {
        if (history.GetEntry(position) != *entry) {
            return ::testing::AssertionFailure() << "undo entry " << position << " differs";
        }
    }
    for (auto entry = history.redoStack().begin(); entry != history.redoStack().end(); ++entry, ++position) {
        if (history.GetEntry(position) != *entry) {
            return ::testing::AssertionFailure() << "redo entry " << position << " differs";
        }
    }
    if (history.GetEntry(position) != nullptr) {
        return ::testing::AssertionFailure() << "position " << position << " is past the history";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_ENTRY_SWEEP_H
