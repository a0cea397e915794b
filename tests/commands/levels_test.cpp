#include "commands/levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "support/eventually.h"
#include "ui_fixture.h"

namespace murmo::commands {
namespace {

using testing::eventually;
using ui_test::UiFixture;

TEST(LevelText, ShortestFormThatReadsBackAsTheSameFloat) {
  struct Case {
    float level;
    const char* text;
  } cases[] = {
      {0.0f, "0.0"},
      {0.5f, "0.5"},
      {0.000123f, "0.000123"},
      {1e-7f, "1e-7"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {0.082f, "0.082"},
      {0.0000123f, "0.0000123"},
      {1.5e-5f, "0.000015"},
      {9.9e-6f, "9.9e-6"},
      {1.4e-45f, "1e-45"},
      {12.25f, "12.25"},
      {123456789.0f, "123456790.0"},
      {1e13f, "1e13"},
      {3.4028235e38f, "3.4028235e38"},
      {-0.25f, "-0.25"},
      {-0.0f, "-0.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto text = level_json_text(c.level);
    EXPECT_EQ(text, c.text);
    if (std::isfinite(c.level)) {
      EXPECT_EQ(std::strtof(text.c_str(), nullptr), c.level);
      EXPECT_TRUE(nlohmann::json::accept(text));
    }
  }
}

TEST(LevelText, EveryFloatOfAWideSampleReadsBack) {
  // Levels are mostly in [0, 1]; walk bit patterns across that range and beyond.
  for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 0x00012345u) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    const auto text = level_json_text(v);
    ASSERT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    ASSERT_TRUE(nlohmann::json::accept(text)) << text;
  }
}

struct LevelsFixture : UiFixture {
  std::shared_ptr<LevelForwarders> forwarders = LevelForwarders::of(shell);

  void subscribe(std::uint64_t channel, const std::string& window) {
    auto call = this->call("subscribe_levels", {{"channel", fmt::format("__CHANNEL__:{}", channel)}}, window);
    subscribe_levels_command(call.call);
    ASSERT_EQ(call.reply->value, "null") << call.reply->error.value_or("");
  }
  void unsubscribe(const std::string& window) {
    auto call = this->call("unsubscribe_levels", nlohmann::json::object(), window);
    unsubscribe_levels_command(call.call);
    ASSERT_EQ(call.reply->value, "null");
  }
};

TEST(LevelForwarding, EachSubscriptionGetsEveryLevelInOrder) {
  LevelsFixture f;
  f.subscribe(1, "main");
  f.subscribe(2, "main");
  f.subscribe(7, "waveform");
  EXPECT_EQ(f.forwarders->running("main"), 2u);
  EXPECT_EQ(f.forwarders->running(), 3u);
  const std::vector<float> sent{0.0f, 0.25f, std::nanf(""), 1e-7f};
  for (float v : sent) EXPECT_EQ(f.levels.send(v), 3u);
  const std::vector<std::string> expected{"0.0", "0.25", "null", "1e-7"};
  for (std::uint64_t id : {1u, 2u, 7u}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(eventually([&] { return f.channels.of(id).size() >= expected.size(); }));
    EXPECT_EQ(f.channels.of(id), expected);
  }
}

TEST(LevelForwarding, UnsubscribeEndsOnlyTheCallingWindowsForwarders) {
  LevelsFixture f;
  // A window without a subscription: null, nothing changes.
  f.unsubscribe("review");
  f.subscribe(1, "main");
  f.subscribe(2, "main");
  f.subscribe(3, "waveform");
  f.unsubscribe("main");
  // Gone as soon as the call was answered: nothing more reaches the main page.
  EXPECT_EQ(f.forwarders->running("main"), 0u);
  EXPECT_EQ(f.forwarders->running("waveform"), 1u);
  ASSERT_TRUE(eventually([&] { return f.levels.receiver_count() == 1u; }));  // the popover's
  f.levels.send(0.5f);
  ASSERT_TRUE(eventually([&] { return f.channels.of(3).size() == 1u; }));
  EXPECT_TRUE(f.channels.of(1).empty());
  EXPECT_TRUE(f.channels.of(2).empty());
}

TEST(LevelForwarding, AClosedPageEndsItsForwarderAtTheNextLevel) {
  LevelsFixture f;
  f.subscribe(1, "waveform");
  f.channels.close_page();
  f.levels.send(0.5f);
  ASSERT_TRUE(eventually([&] { return f.forwarders->running() == 0u; }));
}

TEST(LevelForwarding, OnlyLaterValuesAndLostOnesAreSkipped) {
  {
    // Sent before the page subscribed: never seen.
    LevelsFixture f;
    EXPECT_EQ(f.levels.send(0.9f), 0u);
    f.subscribe(1, "waveform");
    f.levels.send(0.1f);
    ASSERT_TRUE(eventually([&] { return !f.channels.of(1).empty(); }));
    EXPECT_EQ(f.channels.of(1), std::vector<std::string>{"0.1"});
  }
  auto [tx, rx] = base::broadcast<float>(4);
  std::vector<std::string> got;
  platform::PageChannel page(1, [&](std::uint64_t, std::string text) -> Result<void> {
    got.push_back(std::move(text));
    return {};
  });
  // Six values into room for four before the forwarder runs: the first two are lost.
  for (float v : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}) tx.send(v);
  ForwarderStop stop;
  auto forwarder =
      base::spawn([rx = std::move(rx), &page, &stop]() mutable { forward_levels(std::move(rx), page, stop); });
  { auto closed = std::move(tx); }  // every sender gone: the forwarder ends after the held values
  ASSERT_TRUE(forwarder.join_for(std::chrono::seconds(30)).has_value());
  EXPECT_EQ(got, (std::vector<std::string>{"0.3", "0.4", "0.5", "0.6"}));
}

TEST(LevelForwarding, BadChannelOrMissingStateStartsNothing) {
  {
    LevelsFixture f;
    auto call = f.call("subscribe_levels", {{"channel", "7"}});
    subscribe_levels_command(call.call);
    EXPECT_EQ(call.reply->error,
              "invalid argument `channel` of command `subscribe_levels`: expected a channel reference");
    EXPECT_EQ(f.forwarders->running(), 0u);
    EXPECT_EQ(f.levels.receiver_count(), 0u);
  }
  {
    UiFixture g(false);
    auto call = g.call("subscribe_levels", {{"channel", "__CHANNEL__:1"}});
    subscribe_levels_command(call.call);
    EXPECT_EQ(call.reply->error, "no state registered for `data` of command `subscribe_levels`");
    EXPECT_EQ(LevelForwarders::of(g.shell)->running(), 0u);
  }
}

}  // namespace
}  // namespace murmo::commands
