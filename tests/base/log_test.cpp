/*
 * Tests the log module. Filter::parse turns a comma-separated directive string into a filter, and
 * enabled(level, target) decides each event. format_line renders a Record as plain or colored
 * text. Capture collects the records made while it is alive, and set_filter replaces the filter
 * used by the log calls. The last test points stdout at a pipe, so it must put stdout and the
 * default filter back before it checks anything, or later tests would write into a closed pipe.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace murmo::base::log {
namespace {

// A bare level sets the default, and "path=level" overrides it for that path and its "::" children
// only. So lib=debug covers lib::audio but not libx, and other targets keep the default. A path
// with no level enables every level, down to trace. Level words are matched without regard to
// case, as "OFF" and "Debug" show.
TEST(LogFilter, DirectivesPickTheMostSpecificPath) {
  struct Case {
    const char* filter;
    Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"info,murmo_desktop_lib=debug", Level::Debug, "murmo_desktop_lib::audio", true},
      {"info,murmo_desktop_lib=debug", Level::Trace, "murmo_desktop_lib::state", false},
      {"info,murmo_desktop_lib=debug", Level::Debug, "hyper::client", false},
      {"info,murmo_desktop_lib=debug", Level::Info, "hyper::client", true},
      {"info,murmo_desktop_lib=debug", Level::Debug, "murmo_desktop_libx", false},
      {"warn,murmo_desktop_lib::audio=trace", Level::Trace, "murmo_desktop_lib::audio", true},
      {"warn,murmo_desktop_lib::audio=trace", Level::Info, "murmo_desktop_lib::state", false},
      {"murmo_desktop_lib", Level::Trace, "murmo_desktop_lib::state", true},
      {"OFF", Level::Error, "x", false},
      {"Debug", Level::Debug, "x", true},
  };
  for (const auto& c : cases) {
    // Labels a failure with its filter and target, since the loop gives every case the same source
    // line.
    SCOPED_TRACE(std::string(c.filter) + " " + c.target);
    auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
  }
}

// One bad directive fails the whole parse rather than being skipped: an unknown level word, an
// empty path, a space inside a word and a path made of punctuation.
TEST(LogFilter, AnyUnparsableDirectiveRejectsTheWhole) {
  for (const char* bad : {"info,murmo=loud", "=debug", "in fo", "murmo_desktop_lib=debug,!!"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Filter::parse(bad).has_value());
  }
}

TEST(LogFormat, LevelTargetMessageThenFields) {
  Record r{Level::Info,
           "murmo_desktop_lib::settings",
           "settings: loaded",
           {str("path", "/tmp/a \"b\""), num("elapsed_ms", 12)}};
  // In the plain form, the timestamp comes first and the level is right-aligned to five columns,
  // so " INFO" follows the separating space. String fields are quoted with inner quotes
  // backslash-escaped, and numbers are written bare.
  EXPECT_EQ(format_line(r, false, "2026-01-02T03:04:05.000006Z"),
            "2026-01-02T03:04:05.000006Z  INFO murmo_desktop_lib::settings: settings: loaded "
            "path=\"/tmp/a \\\"b\\\"\" elapsed_ms=12");
  // With color on and an empty timestamp, the line starts with the level. Escape codes wrap the
  // level, the target, each key and each "=", while values stay uncolored.
  EXPECT_EQ(format_line(r, true, ""),
            "\x1b[32m INFO\x1b[0m \x1b[2mmurmo_desktop_lib::settings:\x1b[0m settings: loaded "
            "\x1b[3mpath\x1b[0m\x1b[2m=\x1b[0m\"/tmp/a \\\"b\\\"\" \x1b[3melapsed_ms\x1b[0m\x1b[2m=\x1b[0m12");
}

TEST(LogCapture, RecordsEveryLevelRegardlessOfFilter) {
  Capture capture;
  // A trace event is recorded here even though no filter in this test enables trace.
  trace("murmo_desktop_lib::state", "state: transition", {display("to", "armed")});
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].field("to"), "armed");
  // contains() matches the formatted text without a timestamp, so the level starts the match.
  EXPECT_TRUE(capture.contains("TRACE murmo_desktop_lib::state: state: transition to=armed"));
}

TEST(LogLevels, NamesAndFilterWordsComeFromOneTable) {
  struct Case {
    Level level;
    const char* printed;
    const char* filter_word;
  };
  const Case cases[] = {{Level::Trace, "TRACE", "trace"},
                        {Level::Debug, "DEBUG", "debug"},
                        {Level::Info, "INFO", "info"},
                        {Level::Warn, "WARN", "warn"},
                        {Level::Error, "ERROR", "error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    EXPECT_EQ(level_name(c.level), c.printed);
    auto filter = Filter::parse(c.filter_word);
    ASSERT_TRUE(filter.has_value());
    EXPECT_TRUE(filter->enabled(c.level, "x"));
    if (c.level != Level::Trace) {
      // The cast needs Level values to be consecutive integers, rising from Trace. Each level word
      // must enable its own level and disable the one just below it.
      EXPECT_FALSE(filter->enabled(static_cast<Level>(static_cast<int>(c.level) - 1), "x"));
    }
  }
}

// A thread blocked writing a line to a full pipe must not hold up an event the
// filter drops: the filter is checked before any lock is taken.
TEST(LogOutput, ADroppedEventDoesNotWaitForALineBeingWritten) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Flushes first so text already buffered goes to the real stdout, not into the pipe.
  std::fflush(stdout);
  // Keeps a copy of the real stdout so it can be restored at the end.
  int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);
  // Under "info", the writer's info line is written and the other thread's debug event is dropped.
  set_filter(*Filter::parse("info"));

  // Asks for the pipe's capacity. A line four times that size cannot fit, so the writer blocks
  // inside its write until the pipe is drained.
  const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
  std::thread writer([&] { info("murmo_desktop_lib::test", std::string(4 * capacity, 'x')); });
  // Wait until the pipe is full: the writer is then inside its write.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int queued = 0;
  // Polls the unread byte count until the pipe is full, or gives up after 60 seconds. The check at
  // the end fails if the pipe never filled.
  while (queued < capacity && std::chrono::steady_clock::now() < deadline) {
    ioctl(fds[0], FIONREAD, &queued);
    std::this_thread::yield();
  }

  std::mutex m;
  std::condition_variable cv;
  bool dropped = false;
  std::thread other([&] {
    debug("murmo_desktop_lib::test", "dropped by the filter");
    std::lock_guard lock(m);
    dropped = true;
    cv.notify_all();
  });
  bool returned;
  {
    std::unique_lock lock(m);
    // Waits up to 20 seconds for the debug call to return while the writer is still blocked.
    returned = cv.wait_for(lock, std::chrono::seconds(20), [&] { return dropped; });
  }

  // Drain the pipe up to the end of the writer's line, then put stdout back.
  char buf[65536];
  // Reads until a chunk ends in a newline, which is the end of the writer's line. This unblocks
  // the writer, so the join below cannot hang.
  for (bool end = false; !end;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    end = buf[n - 1] == '\n';
  }
  writer.join();
  other.join();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  // Restores the default filter so later tests see the usual level.
  set_filter(*Filter::parse(kDefaultFilter));

  // These checks run after cleanup, so a failure here still leaves stdout and the filter restored.
  EXPECT_GE(queued, capacity);
  EXPECT_TRUE(returned) << "a dropped event waited for another thread's write";
}

}  // namespace
}  // namespace murmo::base::log
