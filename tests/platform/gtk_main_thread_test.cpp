#include "platform/linux/gtk_main_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/runtime.h"
#include "platform/linux/gtk_main_queue.h"
#include "platform/linux/gtk_window.h"

namespace murmo::platform::gtk {
namespace {

TEST(GtkMainThreadDeathTest, WindowCodeCalledOffTheMainThreadAborts) {
#ifdef NDEBUG
  GTEST_SKIP() << "the checks are compiled out of release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check comes before any GTK call, so no display is needed.
  EXPECT_DEATH(
      {
        bind_main_thread();
        std::thread([] { (void)primary_monitor_now(); }).join();
      },
      "primary_monitor_now.* called on the wrong thread");
#endif
}

// Once the loop has ended nothing runs posted work any more: a caller waiting
// for a result is answered at once, and work still queued is let go. Each case
// stops the process's one queue, so it runs in a child process of its own.
TEST(GtkMainQueueDeathTest, AfterTheLoopEndedPostsAreRefusedAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only stops a hang; an answer comes at once.
  constexpr auto kGuard = std::chrono::seconds(60);

  EXPECT_EXIT(
      {
        bind_main_thread();
        main_queue().stop();
        auto answer =
            base::spawn([] { return main_thread_executor().run_and_wait([]() -> Result<int> { return 1; }); });
        auto got = answer.join_for(kGuard);
        if (!got) std::exit(2);  // still waiting
        std::exit(*got && !**got ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "a caller waiting on the main thread after the loop ended gets an error";

  EXPECT_EXIT(
      {
        bind_main_thread();
        main_queue().stop();
        bool ran = false;
        const bool taken = main_queue().post([&ran] { ran = true; });
        std::exit(!taken && !ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "a post after the loop ended is refused";

  EXPECT_EXIT(
      {
        bind_main_thread();
        auto held = std::make_shared<int>(0);
        std::weak_ptr<int> alive = held;
        if (!main_queue().post([held = std::move(held)] {})) std::exit(3);
        main_queue().stop();
        std::exit(alive.expired() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "")
      << "work queued when the loop ended is let go, so its waiter is answered";
}

}  // namespace
}  // namespace murmo::platform::gtk
