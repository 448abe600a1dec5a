// How a test command's DoAction or UndoAction ends. Kept apart from probe.h so that
// the model library, which the fuzzer links without GoogleTest, can share it.
#ifndef BASECOMMAND_TESTS_SUPPORT_OUTCOME_H
#define BASECOMMAND_TESTS_SUPPORT_OUTCOME_H

namespace probe {

enum class Outcome { Succeed, Fail, Throw };

}  // namespace probe

#endif  // BASECOMMAND_TESTS_SUPPORT_OUTCOME_H
