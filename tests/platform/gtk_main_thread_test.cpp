#include "platform/linux/gtk_main_thread.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace murmo::platform::gtk
