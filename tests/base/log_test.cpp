#include "base/log.h"

#include <gtest/gtest.h>

namespace murmo::log {
namespace {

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
    SCOPED_TRACE(std::string(c.filter) + " " + c.target);
    auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled);
  }
}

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
  EXPECT_EQ(format_line(r, false, "2026-01-02T03:04:05.000006Z"),
            "2026-01-02T03:04:05.000006Z  INFO murmo_desktop_lib::settings: settings: loaded "
            "path=\"/tmp/a \\\"b\\\"\" elapsed_ms=12");
  EXPECT_EQ(format_line(r, true, ""),
            "\x1b[32m INFO\x1b[0m \x1b[2mmurmo_desktop_lib::settings:\x1b[0m settings: loaded "
            "\x1b[3mpath\x1b[0m\x1b[2m=\x1b[0m\"/tmp/a \\\"b\\\"\" \x1b[3melapsed_ms\x1b[0m\x1b[2m=\x1b[0m12");
}

TEST(LogCapture, RecordsEveryLevelRegardlessOfFilter) {
  Capture capture;
  trace("murmo_desktop_lib::state", "state: transition", {display("to", "armed")});
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].field("to"), "armed");
  EXPECT_TRUE(capture.contains("TRACE murmo_desktop_lib::state: state: transition to=armed"));
}

}  // namespace
}  // namespace murmo::log
