/*
 * Tests the bridge that carries page messages to commands: parsing raw text into a cmd and args,
 * routing a call by origin and permission either to the program's commands or to shell operations,
 * and the shell operations themselves. FakeShell records what reaches it (window operations,
 * clipboard writes, emits, notifications, dialogs), and RecordingReply records how many answers a
 * call got and the resolved JSON text or the error text, so each case checks both the reply and
 * the effect on the shell.
 */
#include "platform/bridge.h"

#include <gtest/gtest.h>

#include "platform/shell_operations.h"
#include "support/fake_shell.h"

namespace murmo::platform {
namespace {

using testing::FakeShell;
using testing::RecordingReply;

TEST(BridgeMessage, ReadsCallsAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* cmd;
    const char* args;  // JSON text
  };
  // A missing or null args becomes an empty object; a non-string cmd, a missing cmd, a non-object
  // message, empty text and broken JSON all give the same single error.
  const Case cases[] = {
      {R"({"cmd":"get_settings","args":{"a":1}})", true, "get_settings", R"({"a":1})"},
      {R"({"cmd":"get_settings"})", true, "get_settings", "{}"},
      {R"({"cmd":"get_settings","args":null})", true, "get_settings", "{}"},
      {R"({"cmd":3})", false, "", ""},
      {R"({"args":{}})", false, "", ""},
      {R"(["get_settings"])", false, "", ""},
      {"", false, "", ""},
      {"{", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = parse_bridge_message(c.text);
    ASSERT_EQ(message.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(message.error().message(), "malformed bridge message: expected {cmd, args}");
      continue;
    }
    EXPECT_EQ(message->cmd, c.cmd);
    // Compared as parsed JSON, so key order and spacing in the expected text do not matter.
    EXPECT_EQ(message->args, nlohmann::json::parse(c.args));
  }
}

TEST(BridgeRouting, PermissionsOriginsAndUnknownNames) {
  struct Case {
    const char* name;
    const char* cmd;
    bool local;
    bool granted;
    const char* value;  // resolved JSON text, or null when rejected
    const char* error;
  };
  // Names starting with shell: go through the permission callback; a program command from a local
  // page succeeds even with granted false, while one from a remote page is rejected even with
  // granted true. Unknown program names and unknown shell operations fail with different messages.
  const Case cases[] = {
      {"granted shell operation", "shell:window|hide", true, true, "null", nullptr},
      {"shell operation not granted", "shell:window|hide", true, false, nullptr,
       "Command shell:window|hide not allowed by ACL"},
      {"program command from the pages", "known", true, false, "\"done\"", nullptr},
      {"program command from a remote page", "known", false, true, nullptr, "Command known not allowed by ACL"},
      {"unknown program command", "unknown", true, true, nullptr, "command unknown not found"},
      {"unknown shell operation", "shell:nothing|here", true, true, nullptr,
       "shell operation shell:nothing|here is not available in this shell"},
  };
  WindowConfig main;
  main.label = "main";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    shell.add_window(main);
    ShellOperations operations(shell);
    auto reply = std::make_shared<RecordingReply>();
    CommandCall call(&shell, c.cmd, nlohmann::json::object(), "main", reply, nullptr);
    // Checks that the permission query names the calling window; the other two arguments are not
    // looked at here.
    ShellPermission allowed = [&](std::string_view, std::string_view window, bool) {
      EXPECT_EQ(window, "main");
      return c.granted;
    };
    // Stands in for the program's commands: false for every name but known, which the router must
    // then report as not found.
    CommandHandler commands = [](CommandCall& call) {
      if (call.name() != "known") return false;
      call.resolve_json("done");
      return true;
    };
    route_call(call, c.local, allowed, commands, operations);
    // Every route must answer exactly once, whether it resolves or rejects.
    EXPECT_EQ(reply->answers, 1);
    if (c.value)
      EXPECT_EQ(reply->value, c.value);
    else
      EXPECT_EQ(reply->error, c.error);
  }
}

// Each operation is run through the same shell, so later checks read the records left by earlier
// calls, such as the last window operation on main or the clipboard contents.
TEST(ShellOperations, AnswerThroughTheShell) {
  FakeShell shell;
  WindowConfig main;
  main.label = "main";
  shell.add_window(main);
  shell.current_deep_link = "murmo://auth?code=1";
  ShellOperations operations(shell);
  auto run = [&](const char* cmd, nlohmann::json args) {
    auto reply = std::make_shared<RecordingReply>();
    operations.run(CommandCall(&shell, cmd, std::move(args), "main", reply, nullptr));
    return reply;
  };
  EXPECT_EQ(run("shell:window|show", {})->value, "null");
  EXPECT_EQ(shell.ops_of("main").back(), (FakeShell::Op{"main", "show"}));
  EXPECT_EQ(run("shell:clipboard|write_text", {{"text", "hi"}})->value, "null");
  EXPECT_EQ(shell.clipboard(), std::vector<std::string>{"hi"});
  // A clipboard write without a text argument must be rejected.
  EXPECT_TRUE(run("shell:clipboard|write_text", nlohmann::json::object())->error.has_value());
  EXPECT_EQ(run("shell:event|emit", {{"event", "ping"}, {"payload", {1, 2}}})->value, "null");
  ASSERT_EQ(shell.emits_of("ping").size(), 1u);
  // The payload reaches the shell as compact JSON text.
  EXPECT_EQ(shell.emits_of("ping")[0].payload, "[1,2]");
  auto first = run("shell:event|listen", {{"event", "ping"}})->value;
  auto second = run("shell:event|listen", {{"event", "ping"}})->value;
  // Two listens on the same event must resolve to different values.
  EXPECT_NE(first, second);
  EXPECT_EQ(run("shell:deep-link|get_current", {})->value, "\"murmo://auth?code=1\"");
  // With nothing set up on the fake shell, autostart reads as disabled.
  EXPECT_EQ(run("shell:autostart|is_enabled", {})->value, "false");
}

TEST(ShellOperations, NotificationsAndMessageDialogsReadTheirArguments) {
  struct Case {
    const char* name;
    const char* cmd;
    const char* args;   // JSON text
    const char* value;  // resolved JSON text, or null when rejected
    const char* error;
  };
  // A notification needs options with a title, while body and icon may be left out; a message
  // needs its text, a null title counts as absent, kind allows only info, warning or error, and
  // buttons allows only the four names in the last error.
  const Case cases[] = {
      {"notification", "shell:notification|notify", R"({"options":{"title":"Saved","body":"All good","icon":"murmo"}})",
       "null", nullptr},
      {"notification without a body", "shell:notification|notify", R"({"options":{"title":"Saved"}})", "null", nullptr},
      {"notification without options", "shell:notification|notify", "{}", nullptr,
       "invalid argument `options` of command `shell:notification|notify`: missing"},
      {"notification without a title", "shell:notification|notify", R"({"options":{"body":"b"}})", nullptr,
       "invalid argument `title` of command `shell:notification|notify`: missing"},
      {"notification with a numeric body", "shell:notification|notify", R"({"options":{"title":"t","body":5}})",
       nullptr, "invalid argument `body` of command `shell:notification|notify`: expected a string"},
      {"message", "shell:dialog|message",
       R"({"message":"Keep it?","title":"Murmo","kind":"warning","buttons":"YesNo"})", "\"Yes\"", nullptr},
      {"message with defaults", "shell:dialog|message", R"({"message":"Done.","title":null})", "\"Yes\"", nullptr},
      {"message without text", "shell:dialog|message", R"({"title":"Murmo"})", nullptr,
       "invalid argument `message` of command `shell:dialog|message`: missing"},
      {"message of an unknown kind", "shell:dialog|message", R"({"message":"m","kind":"question"})", nullptr,
       "invalid argument `kind` of command `shell:dialog|message`: expected one of `info`, `warning`, `error`"},
      {"message with unknown buttons", "shell:dialog|message", R"({"message":"m","buttons":"Maybe"})", nullptr,
       "invalid argument `buttons` of command `shell:dialog|message`: expected one of `Ok`, `OkCancel`, `YesNo`, "
       "`YesNoCancel`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeShell shell;
    WindowConfig review;
    review.label = "review";
    shell.add_window(review);
    // The fake gives this answer for any dialog, so every accepted message resolves to "Yes".
    shell.dialog_choice = "Yes";
    ShellOperations operations(shell);
    auto reply = std::make_shared<RecordingReply>();
    operations.run(CommandCall(&shell, c.cmd, nlohmann::json::parse(c.args), "review", reply, nullptr));
    EXPECT_EQ(reply->answers, 1);
    if (c.value) {
      EXPECT_EQ(reply->value, c.value);
    } else {
      EXPECT_EQ(reply->error, c.error);
      // Arguments must be checked before anything is shown.
      EXPECT_TRUE(shell.notifications.empty() && shell.dialogs.empty()) << "shown despite bad arguments";
    }
  }
  // What reaches the shell.
  FakeShell shell;
  // A fresh shell and one reply object for both calls, checking the exact fields forwarded: a
  // missing icon arrives as an empty string, a missing title stays unset, and the dialog is paired
  // with the calling window's label.
  ShellOperations operations(shell);
  auto reply = std::make_shared<RecordingReply>();
  operations.run(CommandCall(&shell, "shell:notification|notify",
                             nlohmann::json::parse(R"({"options":{"title":"Saved","body":"All good"}})"), "main", reply,
                             nullptr));
  ASSERT_EQ(shell.notifications.size(), 1u);
  EXPECT_EQ(shell.notifications[0].title, "Saved");
  EXPECT_EQ(shell.notifications[0].body, "All good");
  EXPECT_EQ(shell.notifications[0].icon, "");
  operations.run(CommandCall(&shell, "shell:dialog|message",
                             nlohmann::json::parse(R"({"message":"Keep it?","kind":"error","buttons":"OkCancel"})"),
                             "main", reply, nullptr));
  ASSERT_EQ(shell.dialogs.size(), 1u);
  EXPECT_EQ(shell.dialogs[0].first, "main");
  EXPECT_EQ(shell.dialogs[0].second.message, "Keep it?");
  EXPECT_FALSE(shell.dialogs[0].second.title.has_value());
  EXPECT_EQ(shell.dialogs[0].second.kind, MessageDialog::Kind::Error);
  EXPECT_EQ(shell.dialogs[0].second.buttons, MessageDialog::Buttons::OkCancel);
}

}  // namespace
}  // namespace murmo::platform
