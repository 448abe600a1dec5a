// A global operator new that fails on demand, for tests of what happens when memory
// runs out. Linking failing_alloc.cpp into a test program replaces every form of
// the global operator new and delete for the whole process, the library included.
//
//   failing_alloc::arm(3);            // the third allocation from now fails, once
//   try { command->SetName(longName); } catch (const std::bad_alloc&) { ... }
//   failing_alloc::disarm();
#ifndef BASECOMMAND_TESTS_SUPPORT_FAILING_ALLOC_H
#define BASECOMMAND_TESTS_SUPPORT_FAILING_ALLOC_H

#include <cstddef>

namespace failing_alloc {

/// Makes the `k`-th allocation from now on (1: the next one) fail, once: the
/// throwing forms throw std::bad_alloc, the nothrow forms return null.
void arm(std::size_t k);
/// No further failure; the counters keep their values.
void disarm();
/// Allocations made since the last arm(), the failed one included.
std::size_t allocations();
/// Whether the armed failure has happened since the last arm().
bool fired();
/// Allocations made and not yet freed, in the whole process.
std::size_t live();

/// The same for the C heap, for blocks the library takes with malloc: makes the
/// `k`-th malloc from now on return null, once. Needs support/failing_malloc.cpp in
/// the program, which replaces malloc and free for the whole process.
void armMalloc(std::size_t k);
void disarmMalloc();
/// Whether the armed malloc failure has happened since the last armMalloc().
bool mallocFired();
/// Blocks malloc handed out less blocks freed since the last armMalloc().
long long mallocBalance();

}  // namespace failing_alloc

#endif  // BASECOMMAND_TESTS_SUPPORT_FAILING_ALLOC_H
