/*
 * Tests ThreadChecker. It is bound to the thread that built it, and after detach() or a move it is
 * bound to whichever thread asks next. In debug builds, MURMO_DCHECK_ON_THREAD aborts on the wrong
 * thread, naming the calling function.
 */
#include "base/thread_check.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace murmo::base {
namespace {

// Marked maybe_unused because its only caller is compiled out when NDEBUG is set.
[[maybe_unused]] void touch_owned_state(const ThreadChecker& checker) {
  MURMO_DCHECK_ON_THREAD(checker.called_on_valid_thread());
}

TEST(ThreadChecker, BoundToItsThreadUntilDetached) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.called_on_valid_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = checker.called_on_valid_thread(); }).join();
  EXPECT_FALSE(elsewhere);

  // After detach, the first thread to ask takes ownership, so the creating thread then fails.
  checker.detach();
  std::thread([&] { elsewhere = checker.called_on_valid_thread(); }).join();
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(checker.called_on_valid_thread());
}

TEST(ThreadChecker, AMovedCheckerBindsToTheNextThreadThatAsks) {
  ThreadChecker made_here;
  ThreadChecker moved(std::move(made_here));
  bool there = false;
  // A moved-to checker is unbound, so the spawned thread asks first and becomes its owner.
  std::thread([&] { there = moved.called_on_valid_thread(); }).join();
  EXPECT_TRUE(there);
  EXPECT_FALSE(moved.called_on_valid_thread());

  ThreadChecker assigned;
  assigned = std::move(moved);
  std::thread([&] { there = assigned.called_on_valid_thread(); }).join();
  EXPECT_TRUE(there);
  EXPECT_FALSE(assigned.called_on_valid_thread());
}

TEST(ThreadCheckDeathTest, AWrongThreadAbortsNamingTheFunction) {
#ifdef NDEBUG
  GTEST_SKIP() << "the checks are compiled out of release builds";
#else
  // The threadsafe style re-runs the test binary for the death test, which gtest advises when the
  // process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadChecker checker;
  touch_owned_state(checker);  // the owner passes
  EXPECT_DEATH(std::thread([&] { touch_owned_state(checker); }).join(),
               "touch_owned_state.* called on the wrong thread");
#endif
}

}  // namespace
}  // namespace murmo::base
