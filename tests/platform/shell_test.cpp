/*
 * Tests the platform shell's helpers: opener URL scopes, ACL and not-found messages, the argument
 * readers and channel references of CommandCall, its one-answer reply rule, the per-type state
 * registry, and the mapping from request paths to bundled pages. FakeShell and RecordingReply
 * stand in for the host so each call's answer can be inspected. make_call builds every call as the
 * show_toast command from the main window, which is why error texts are checked for that name.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_shell.h"

namespace murmo::platform {
namespace {

using testing::FakeShell;
using testing::RecordingReply;

// channels defaults to nullptr; only ChannelReferences passes a sink, for calls whose channel
// arguments must send.
CommandCall make_call(Shell& shell, const std::shared_ptr<RecordingReply>& reply, nlohmann::json args,
                      PageChannel::Sink channels = nullptr) {
  return CommandCall(&shell, "show_toast", std::move(args), "main", reply, std::move(channels));
}

TEST(OpenerScope, MatchesTheFourPatternsOnly) {
  const std::vector<std::string> scope{"mailto:*", "tel:*", "http://*", "https://*"};
  struct Case {
    const char* url;
    bool allowed;
  };
  // The match is case-sensitive and starts at the first character: an uppercase scheme and a
  // leading space are both refused, and the empty string matches no pattern.
  const Case cases[] = {
      {"https://murmo.example/dashboard", true},
      {"http://localhost:1/x", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://murmo.example", false},
      {"ftp://example.com", false},
      {"", false},
      {" https://example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_in_scope(c.url, scope), c.allowed);
  }
}

TEST(ShellMessages, AclRejectionNamesTheCommand) {
  EXPECT_EQ(not_allowed_message("shell:window|set_size"), "Command shell:window|set_size not allowed by ACL");
  // Only checks that the unknown name appears as given, misspelling included.
  EXPECT_NE(not_found_message("get_setings").find("get_setings"), std::string::npos);
}

TEST(CommandCall, ArgumentReaders) {
  FakeShell shell;
  struct Case {
    const char* name;
    nlohmann::json args;
    bool ok;
  };
  // string_arg succeeds only for a string value. Missing, numeric and null values fail, as does
  // any lookup when args is not an object.
  const Case string_cases[] = {
      {"present", {{"level", "info"}}, true},
      {"missing", nlohmann::json::object(), false},
      {"number", {{"level", 3}}, false},
      {"null", {{"level", nullptr}}, false},
      {"args not an object", nlohmann::json::array(), false},
  };
  for (const auto& c : string_cases) {
    SCOPED_TRACE(c.name);
    auto reply = std::make_shared<RecordingReply>();
    auto call = make_call(shell, reply, c.args);
    auto value = call.string_arg("level");
    EXPECT_EQ(value.has_value(), c.ok);
    if (!value) {
      // Each error names the argument in backticks and also names the command.
      EXPECT_NE(value.error().message().find("`level`"), std::string::npos);
      EXPECT_NE(value.error().message().find("show_toast"), std::string::npos);
    }
  }

  struct U32Case {
    const char* text;
    bool ok;
    std::optional<std::uint32_t> value;
  };
  // Absent and null both mean no value and succeed. 4294967295, the largest uint32, passes while
  // one more fails, and negative, fractional and string values are refused rather than converted.
  const U32Case u32_cases[] = {
      {R"({})", true, std::nullopt},
      {R"({"durationMs":null})", true, std::nullopt},
      {R"({"durationMs":0})", true, 0u},
      {R"({"durationMs":4294967295})", true, 4294967295u},
      {R"({"durationMs":4294967296})", false, std::nullopt},
      {R"({"durationMs":-1})", false, std::nullopt},
      {R"({"durationMs":1.5})", false, std::nullopt},
      {R"({"durationMs":"100"})", false, std::nullopt},
  };
  for (const auto& c : u32_cases) {
    SCOPED_TRACE(c.text);
    auto reply = std::make_shared<RecordingReply>();
    auto call = make_call(shell, reply, nlohmann::json::parse(c.text));
    auto value = call.optional_u32_arg("durationMs");
    // ASSERT_EQ stops the case before *value below could be read from an error.
    ASSERT_EQ(value.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(CommandCall, ChannelReferences) {
  FakeShell shell;
  std::vector<std::pair<std::uint64_t, std::string>> sent;
  PageChannel::Sink sink = [&](std::uint64_t id, std::string text) -> Result<void> {
    sent.emplace_back(id, std::move(text));
    return {};
  };
  struct Case {
    const char* value;
    bool ok;
  };
  // Only the exact prefix __CHANNEL__ followed by decimal digits is a reference. An empty id,
  // trailing letters, a sign, a bare number and a lowercase prefix are all refused.
  const Case cases[] = {{"__CHANNEL__:7", true},
                        {"__CHANNEL__:", false},
                        {"__CHANNEL__:7x", false},
                        {"__CHANNEL__:-1", false},
                        {"7", false},
                        {"__channel__:7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto reply = std::make_shared<RecordingReply>();
    auto call = make_call(shell, reply, {{"channel", c.value}}, sink);
    auto channel = call.channel_arg("channel");
    ASSERT_EQ(channel.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(channel->id(), 7u);
      // send hands the channel's id and the text to the sink given to the call, which records the
      // pair.
      ASSERT_TRUE(channel->send("0.5").has_value());
      EXPECT_EQ(sent.back(), (std::pair<std::uint64_t, std::string>{7, "0.5"}));
    }
  }
}

TEST(CommandCall, AnsweredOnceAndRejectedWhenDropped) {
  FakeShell shell;
  auto reply = std::make_shared<RecordingReply>();
  {
    auto call = make_call(shell, reply, nlohmann::json::object());
    // The copy and the original share one answer slot, so the reject after the resolve is ignored
    // and the reply sees one answer.
    auto copy = call;  // a task's copy shares the slot
    copy.resolve("\"first\"");
    call.reject("second");
    EXPECT_TRUE(call.answered());
  }
  // Leaving the scope with the call already answered adds no second answer.
  EXPECT_EQ(reply->answers, 1);
  EXPECT_EQ(reply->value, "\"first\"");

  auto dropped = std::make_shared<RecordingReply>();
  { auto call = make_call(shell, dropped, nlohmann::json::object()); }
  EXPECT_EQ(dropped->answers, 1);
  ASSERT_TRUE(dropped->error.has_value());
  EXPECT_NE(dropped->error->find("show_toast"), std::string::npos);
}

// Counter and Other serve only as keys of the state registry, which holds at most one value per
// type.
struct Counter {
  int value = 0;
};
struct Other {};

TEST(StateRegistry, OneValuePerTypeAndMissingStateError) {
  FakeShell shell;
  auto reply = std::make_shared<RecordingReply>();
  auto call = make_call(shell, reply, nlohmann::json::object());

  // Before anything is managed, state fails with a message naming the argument `data` and the
  // command.
  auto missing = call.state<Counter>("data");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("`data`"), std::string::npos);
  EXPECT_NE(missing.error().message().find("show_toast"), std::string::npos);

  EXPECT_TRUE(shell.manage(std::make_shared<Counter>(Counter{1})));
  // A second manage for the same type returns false and keeps the first value, so try_state still
  // sees 1.
  EXPECT_FALSE(shell.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(shell.try_state<Counter>()->value, 1);
  EXPECT_EQ(shell.try_state<Other>(), nullptr);
  // The call reads the shell's registry, so state managed after the call was built is visible to
  // it.
  EXPECT_EQ((*call.state<Counter>("data"))->value, 1);
}

}  // namespace
}  // namespace murmo::platform

namespace murmo::platform {
namespace {

TEST(PageRoutes, KeysFromRequestPaths) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Empty and "/" both key the index, escapes are decoded, a trailing slash is dropped and a
  // missing leading one is added. A malformed escape such as %zz, or a truncated %4, is kept as
  // written.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/a%20b.js", "/assets/a b.js"},
      {"/settings/", "/settings"},
      {"assets/x.css", "/assets/x.css"},
      {"/bad%zz", "/bad%zz"},
      {"/end%4", "/end%4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(page_key_for_path(c.path), c.key);
  }
}

TEST(PageRoutes, FallbacksInOrder) {
  std::vector<std::string> asked;
  const std::map<std::string, std::string> files{
      {"/index.html", "<root>"}, {"/about.html", "<about>"}, {"/docs/index.html", "<docs>"}, {"/a.js", "js"}};
  // The lookup records every key it is asked for, so the fallback order can be checked below.
  AssetLookup lookup = [&](std::string_view key) -> std::optional<std::string> {
    asked.emplace_back(key);
    auto it = files.find(std::string(key));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    const char* path;
    const char* bytes;
    const char* type;
  };
  // /about falls back to /about.html, /docs and /docs/ to /docs/index.html, and an unknown path to
  // /index.html. /A.js differs in case from /a.js, so it too gets the index, typed as HTML.
  const Case cases[] = {
      {"/a.js", "js", "text/javascript"}, {"/about", "<about>", "text/html"},       {"/docs", "<docs>", "text/html"},
      {"/docs/", "<docs>", "text/html"},  {"/nothing/here", "<root>", "text/html"}, {"/A.js", "<root>", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto page = serve_page(lookup, c.path);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->bytes, c.bytes);
    EXPECT_EQ(page->content_type, c.type);
  }
  asked.clear();
  (void)serve_page(lookup, "/missing");
  // For a path with no match the lookup is asked four times: the key, the key plus .html, the key
  // plus /index.html, then the root index.
  EXPECT_EQ(asked, (std::vector<std::string>{"/missing", "/missing.html", "/missing/index.html", "/index.html"}));

  AssetLookup empty = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // With no assets at all, even the index is missing and serve_page returns no page.
  EXPECT_FALSE(serve_page(empty, "/index.html").has_value());
}

}  // namespace
}  // namespace murmo::platform
