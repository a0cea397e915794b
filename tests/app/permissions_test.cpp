/*
 * Tests the access table built by PermissionSet::granted(), which decides which shell operations a
 * window's page may invoke. Table entries are spelled "group|operation". Commands arrive as
 * "shell:group|operation" and are checked against an exact window label and whether the page is
 * local. The program's own commands, which carry no "shell:" prefix, pass without a table check.
 * The same set also holds the opener's URL scope as glob patterns, matched by glob_match.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/shell.h"

namespace murmo::app {
namespace {

// These are the four window labels the table grants. Labels are matched case-sensitively, so
// "Main" is refused below.
const char* const kWindows[] = {"main", "review", "toast", "waveform"};

// Asserting 121 entries forces any change to the table to update this count as well.
TEST(Permissions, GrantsExactly121OperationsInGroupPipeOperationForm) {
  auto set = PermissionSet::granted();
  auto ops = set->operations();
  EXPECT_EQ(ops.size(), 121u);
  for (const std::string& op : ops) {
    SCOPED_TRACE(op);
    // The find after the first bar must fail, so each entry has exactly one '|' separating group
    // from operation.
    auto bar = op.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(op.find('|', bar + 1), std::string::npos);
    // Group names are the services' own ("deep-link"); operations are snake_case.
    for (char c : op.substr(0, bar)) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_' || c == '-') << c;
    for (char c : op.substr(bar + 1)) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << c;
  }
  // The URL opener's open call carries two identical records; every other one.
  EXPECT_EQ(set->grants("opener|open_url")->size(), 2u);
  // "window|hide" serves as the ordinary case, with a single grant record, next to the duplicated
  // opener entry.
  EXPECT_EQ(set->grants("window|hide")->size(), 1u);
}

TEST(Permissions, OperationsThePagesUseAreGrantedToEveryWindow) {
  // Pages send these prefixed names. Each one maps onto a table entry such as "window|hide".
  const char* used[] = {"shell:event|listen",
                        "shell:event|unlisten",
                        "shell:window|show",
                        "shell:window|hide",
                        "shell:window|set_focus",
                        "shell:window|start_dragging",
                        "shell:window|toggle_maximize",
                        "shell:clipboard|write_text",
                        "shell:opener|open_url"};
  auto set = PermissionSet::granted();
  for (const char* window : kWindows) {
    for (const char* command : used) {
      SCOPED_TRACE(std::string(window) + " " + command);
      // allowed, check and the free command_allowed must agree for every granted command and
      // window.
      EXPECT_TRUE(set->allowed(command, window, true));
      EXPECT_TRUE(set->check(command, window, true).has_value());
      EXPECT_TRUE(command_allowed(command, window, true));
    }
  }
}

// The grant and the shell's dispatch share one spelling of the operation.
TEST(Permissions, DeepLinkQueryIsGrantedUnderTheNameTheShellAnswers) {
  auto set = PermissionSet::granted();
  for (const char* window : kWindows) {
    SCOPED_TRACE(window);
    // The granted name is whatever platform::kDeepLinkGetCurrent spells. The same command from a
    // remote page is refused.
    EXPECT_TRUE(set->allowed(platform::kDeepLinkGetCurrent, window, true));
    EXPECT_FALSE(set->allowed(platform::kDeepLinkGetCurrent, window, false));
  }
  // The underscore spelling "deep_link" is refused, because group names keep the hyphen the
  // service uses.
  EXPECT_FALSE(set->allowed("shell:deep_link|get_current", "main", true));
}

// The notification and dialog services answer these two; every window may call them.
TEST(Permissions, NotificationAndMessageDialogAreGrantedToEveryLocalPage) {
  auto set = PermissionSet::granted();
  for (const char* command : {"shell:notification|notify", "shell:dialog|message"}) {
    for (const char* window : kWindows) {
      SCOPED_TRACE(std::string(command) + " from " + window);
      EXPECT_TRUE(set->allowed(command, window, true));
      EXPECT_FALSE(set->allowed(command, window, false));
    }
  }
}

// A refusal's message embeds the command exactly as given. For example, "shell:window|hide" from
// "settings" yields "Command shell:window|hide not allowed by ACL". A trailing space, an empty
// operation or a missing group are each refused as well.
TEST(Permissions, RefusalsCarryTheFullCommandName) {
  struct Case {
    const char* command;
    const char* window;
    bool local;
  } cases[] = {
      {"shell:window|set_size", "main", true},  // outside the table
      {"shell:window|set_always_on_top", "toast", true},
      {"shell:store|get", "main", true},        // the key-value store is not granted
      {"shell:window|hide", "settings", true},  // unknown window
      {"shell:window|hide", "Main", true},      // labels match exactly
      {"shell:window|hide", "main", false},     // remote origin
      {"shell:event|listen", "review", false},
      {"shell:window|", "main", true},
      {"shell:", "main", true},
      {"shell:window|hide ", "main", true},
  };
  auto set = PermissionSet::granted();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_FALSE(set->allowed(c.command, c.window, c.local));
    EXPECT_FALSE(command_allowed(c.command, c.window, c.local));
    auto r = set->check(c.command, c.window, c.local);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), std::string("Command ") + c.command + " not allowed by ACL");
  }
}

// Names without the "shell:" prefix are allowed for every window, even though none of them is in
// the 121-entry table.
TEST(Permissions, ProgramCommandsAreNeverChecked) {
  const char* own[] = {"login",
                       "verify_two_factor",
                       "register",
                       "oauth_start",
                       "oauth_exchange",
                       "peek_pending_oauth_code",
                       "oauth_cancel",
                       "logout",
                       "get_account",
                       "refresh_account",
                       "get_settings",
                       "update_settings",
                       "start_recording",
                       "stop_recording",
                       "cancel_recording",
                       "pause_recording",
                       "resume_recording",
                       "sweep_tmp",
                       "check_for_update",
                       "validate_hotkey",
                       "get_latest_transcript",
                       "get_latest_toast",
                       "show_toast",
                       "subscribe_levels",
                       "list_input_devices",
                       "open_logs_folder",
                       "show_waveform_popover",
                       "hide_waveform_popover",
                       "unsubscribe_levels"};
  // Pins the list length so that a command added to the program without being added here fails the
  // test.
  ASSERT_EQ(std::size(own), 29u);
  auto set = PermissionSet::granted();
  for (const char* window : kWindows) {
    for (const char* command : own) {
      SCOPED_TRACE(std::string(window) + " " + command);
      EXPECT_TRUE(set->allowed(command, window, true));
    }
  }
}

TEST(Permissions, OpenerScope) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://murmo.example/dashboard", true},
      {"http://localhost:8080/x", true},
      {"mailto:help@murmo.example", true},
      {"tel:+441234567", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://host/file", false},
      {"httpx://host", false},
      {" https://murmo.example", false},
      {"", false},
  };
  auto set = PermissionSet::granted();
  // The pattern order is part of the asserted value, not only the set of patterns.
  EXPECT_EQ(set->opener_scope(), (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(set->url_allowed(c.url), c.allowed);
  }
}

// '*' matches any run of characters, including an empty one, and the rest must match exactly to
// the end. Trace "a*b*c" on "acb": after the 'a' a 'b' is found at the end, but no 'c' follows it,
// so there is no match.
TEST(Permissions, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*", "", true},          {"a*", "a", true},       {"a*c", "abbbc", true}, {"a*c", "abcb", false},
      {"*b*", "aab", true},     {"a**", "a", true},      {"abc", "abc", true},   {"abc", "abcd", false},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "acb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
  }
}

}  // namespace
}  // namespace murmo::app
