#include "commands/deep_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/log_targets.h"
#include "commands/app_state.h"
#include "support/fake_shell.h"
#include "support/log_lines.h"

namespace murmo::commands {
namespace {

using testing::FakeShell;
using Json = nlohmann::json;

struct Rig {
  FakeShell shell;
  std::shared_ptr<PendingOAuthCode> pending = std::make_shared<PendingOAuthCode>();
  base::log::Capture logs;
  // A browser sign-in of this program is open: oauth_start was answered.
  Rig() {
    shell.manage(pending);
    pending->begin();
  }

  void deliver(const std::vector<std::string>& urls) { handle_auth_deep_link(shell, Json(urls).dump()); }
  // "LEVEL message field=value ..." of the deep-link module, one per record.
  std::vector<std::string> lines() const { return testing::log_lines(logs, base::log::target::kAuthDeepLink); }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : shell.emits()) out.push_back(e.event + " " + e.payload);
    return out;
  }
};

TEST(DeepLink, TheCallbackTable) {
  struct Case {
    std::string url;
    std::optional<std::string> parked;
    std::vector<std::string> events;
    std::string last_log;  // the line after "deep-link received"
  };
  const std::string big(10000, 'k');
  const Case cases[] = {
      {"murmo://auth/callback?code=abc",
       "abc",
       {R"(oauth-callback "abc")"},
       "INFO deep-link: emitting oauth-callback event code_len=3"},
      {"murmo://AUTH/callback?code=abc",
       "abc",
       {R"(oauth-callback "abc")"},
       "INFO deep-link: emitting oauth-callback event code_len=3"},
      {"MURMO://auth/callback?code=abc",
       "abc",
       {R"(oauth-callback "abc")"},
       "INFO deep-link: emitting oauth-callback event code_len=3"},
      {"murmo://auth/Callback?code=abc", std::nullopt, {}, R"(WARN deep-link: unexpected path path="/Callback")"},
      {"murmo://auth/callback?code=abc&error=access_denied",
       std::nullopt,
       {R"(oauth-error "access_denied")"},
       R"(INFO deep-link: oauth error reason="access_denied")"},
      {"murmo://auth/callback?error=flow_expired&error=x",
       std::nullopt,
       {R"(oauth-error "flow_expired")"},
       R"(INFO deep-link: oauth error reason="flow_expired")"},
      {"murmo://auth/callback?code=a&code=b",
       "a",
       {R"(oauth-callback "a")"},
       "INFO deep-link: emitting oauth-callback event code_len=1"},
      {"murmo://auth/callback?code=",
       "",
       {R"(oauth-callback "")"},
       "INFO deep-link: emitting oauth-callback event code_len=0"},
      {"murmo://auth/callback?code=a%2Bb+c",
       "a+b c",
       {R"(oauth-callback "a+b c")"},
       "INFO deep-link: emitting oauth-callback event code_len=5"},
      {"murmo://auth/callback?state=x",
       std::nullopt,
       {},
       "WARN deep-link: callback URL missing code/error query params"},
      {"murmo:auth/callback?code=x", std::nullopt, {}, R"(WARN deep-link: unexpected host host="")"},
      {"murmo://auth/callback/?code=x",
       "x",
       {R"(oauth-callback "x")"},
       "INFO deep-link: emitting oauth-callback event code_len=1"},
      {"murmo://auth/callbackx?code=x",
       "x",
       {R"(oauth-callback "x")"},
       "INFO deep-link: emitting oauth-callback event code_len=1"},
      {"murmo://login/callback?code=x", std::nullopt, {}, R"(WARN deep-link: unexpected host host="login")"},
      {"https://auth/callback?code=x",
       std::nullopt,
       {},
       R"(WARN deep-link: non-murmo scheme, ignoring scheme="https")"},
      // The authority may carry a port or user info; the host alone counts.
      {"murmo://auth:8080/callback?code=p",
       "p",
       {R"(oauth-callback "p")"},
       "INFO deep-link: emitting oauth-callback event code_len=1"},
      {"murmo://someone:pw@auth/callback?code=u",
       "u",
       {R"(oauth-callback "u")"},
       "INFO deep-link: emitting oauth-callback event code_len=1"},
      // A fragment is no query.
      {"murmo://auth/callback#code=abc",
       std::nullopt,
       {},
       "WARN deep-link: callback URL missing code/error query params"},
      {"murmo://auth/callback?" + std::string("code=") + big,
       big,
       {"oauth-callback \"" + big + "\""},
       "INFO deep-link: emitting oauth-callback event code_len=10000"},
      // Bytes that are not UTF-8 once decoded become U+FFFD.
      {"murmo://auth/callback?code=a%FFb",
       "a\xEF\xBF\xBD"
       "b",
       {"oauth-callback \"a\xEF\xBF\xBD"
        "b\""},
       "INFO deep-link: emitting oauth-callback event code_len=5"},
      {"murmo://auth/callback?code=%C3%A9t%C3%A9",
       "\xC3\xA9t\xC3\xA9",
       {"oauth-callback \"\xC3\xA9t\xC3\xA9\""},
       "INFO deep-link: emitting oauth-callback event code_len=5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 80));
    Rig rig;
    rig.deliver({c.url});
    EXPECT_EQ(rig.pending->take(), c.parked);
    EXPECT_EQ(rig.events(), c.events);
    auto lines = rig.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("INFO deep-link received url=")) << lines[0];
    EXPECT_EQ(lines[1], c.last_log);
  }
}

TEST(DeepLink, TheCodeIsNeverLoggedAndTheUrlLosesQueryAndFragment) {
  Rig rig;
  rig.deliver({"murmo://me:secret@auth:99/callback?code=SECRETCODE&x=1#frag-SECRET"});
  EXPECT_EQ(rig.lines()[0], R"(INFO deep-link received url="murmo://auth/callback")");
  EXPECT_EQ(rig.logs.text().find("SECRET"), std::string::npos) << rig.logs.text();
  EXPECT_EQ(rig.pending->take(), "SECRETCODE");
}

TEST(DeepLink, DeliveriesThatAreNoListOfUrlsAreDroppedSilently) {
  const char* payloads[] = {"", "not json", "{}", "\"murmo://auth/callback?code=a\"", "[1]",
                            R"(["murmo://auth/callback?code=a", 2])", R"(["murmo://auth/callback?code=a", "no url"])",
                            // An escape that is not one makes the URL invalid.
                            R"(["murmo://auth/callback?code=%zz"])", R"(["murmo://auth/callback?code=50%"])",
                            R"(["murmo://auth:99999/callback?code=a"])", "[\"murmo://auth/callback?code=a\\u0000b\"]"};
  for (const char* payload : payloads) {
    SCOPED_TRACE(payload);
    Rig rig;
    handle_auth_deep_link(rig.shell, payload);
    EXPECT_TRUE(rig.shell.emits().empty());
    EXPECT_EQ(rig.pending->take(), std::nullopt);
    EXPECT_TRUE(rig.lines().empty());
  }
}

TEST(DeepLink, TwoUrlsInOneDeliveryAreHandledInOrderAndOnlyTheFirstCallbackCounts) {
  Rig rig;
  rig.deliver({"murmo://auth/Callback?code=z", "murmo://auth/callback?code=a", "murmo://auth/callback?code=b"});
  EXPECT_EQ(rig.events(), (std::vector<std::string>{R"(oauth-callback "a")"}));
  EXPECT_EQ(rig.lines().back(), "WARN deep-link: no browser sign-in waiting for a code, dropping the callback");
  EXPECT_EQ(rig.pending->take(), "a");
}

// One sign-in, one callback: whichever comes first, a code or an error, ends
// what the sign-in waits for; every later one is someone else's and dropped.
TEST(DeepLink, TheFirstCallbackOfEitherKindClosesTheSignIn) {
  struct Case {
    std::vector<std::string> urls;  // delivered one after the other
    std::vector<std::string> events;
    std::optional<std::string> parked;
  };
  const std::string code_a = "murmo://auth/callback?code=SECRET-A", code_b = "murmo://auth/callback?code=SECRET-B";
  const std::string error = "murmo://auth/callback?error=account_locked";
  const std::string other_error = "murmo://auth/callback?error=flow_expired";
  const Case cases[] = {
      {{code_a, code_b}, {R"(oauth-callback "SECRET-A")"}, "SECRET-A"},
      {{code_a, error}, {R"(oauth-callback "SECRET-A")"}, "SECRET-A"},
      {{error, code_a}, {R"(oauth-error "account_locked")"}, std::nullopt},
      {{error, other_error}, {R"(oauth-error "account_locked")"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.urls));
    Rig rig;
    for (const auto& url : c.urls) rig.deliver({url});
    EXPECT_EQ(rig.events(), c.events);
    auto lines = rig.lines();
    EXPECT_EQ(lines.back(), "WARN deep-link: no browser sign-in waiting for a code, dropping the callback");
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("WARN"); }), 1);
    EXPECT_EQ(rig.logs.text().find("SECRET"), std::string::npos) << rig.logs.text();
    EXPECT_EQ(rig.pending->take(), c.parked);
    // The code that came first is still the one the page may exchange.
    EXPECT_EQ(rig.pending->claim("SECRET-A"), c.parked.has_value());
    EXPECT_FALSE(rig.pending->claim("SECRET-B"));
  }
}

// A code or an error reaches the page only for a browser sign-in this program
// started and the page still waits in, once, and within the sign-in's time;
// anything else is a link someone else opened.
TEST(DeepLink, ACallbackCountsOnlyForTheOpenBrowserSignInOfThisProgram) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(PendingOAuthCode&, PendingOAuthCode::Clock::time_point&)> before;
    bool accepted;
  };
  const Case cases[] = {
      {"never started", [](auto&, auto&) {}, false},
      {"started", [](auto& p, auto&) { p.begin(); }, true},
      {"started, last moment",
       [](auto& p, auto& now) {
         p.begin();
         now += kBrowserSignInWindow;
       },
       true},
      {"started, too late",
       [](auto& p, auto& now) {
         p.begin();
         now += kBrowserSignInWindow + 1ms;
       },
       false},
      {"started, a code already came",
       [](auto& p, auto&) {
         p.begin();
         EXPECT_TRUE(p.accept("first"));
         (void)p.take();
       },
       false},
      {"started, its code exchanged",
       [](auto& p, auto&) {
         p.begin();
         EXPECT_TRUE(p.accept("first"));
         EXPECT_TRUE(p.claim("first"));
       },
       false},
      {"started again after a code",
       [](auto& p, auto&) {
         p.begin();
         EXPECT_TRUE(p.accept("first"));
         p.begin();
       },
       true},
      {"started, an error came",
       [](auto& p, auto&) {
         p.begin();
         EXPECT_TRUE(p.accept_error());
       },
       false},
      {"started, given up",
       [](auto& p, auto&) {
         p.begin();
         p.end();
       },
       false},
      {"started, a code came, given up",
       [](auto& p, auto&) {
         p.begin();
         EXPECT_TRUE(p.accept("first"));
         p.end();
       },
       false},
      {"given up, started again",
       [](auto& p, auto&) {
         p.begin();
         p.end();
         p.begin();
       },
       true},
  };
  struct Kind {
    const char* url;
    const char* event;
    std::optional<std::string> parked;
  };
  const Kind kinds[] = {{"murmo://auth/callback?code=SECRETCODE", "oauth-callback", "SECRETCODE"},
                        {"murmo://auth/callback?error=call%20support", "oauth-error", std::nullopt}};
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + kind.url);
      FakeShell shell;
      auto pending = std::make_shared<PendingOAuthCode>();
      auto now = PendingOAuthCode::Clock::now();
      pending->set_clock([&now] { return now; });
      shell.manage(pending);
      base::log::Capture logs;
      c.before(*pending, now);
      handle_auth_deep_link(shell, Json::array({kind.url}).dump());
      EXPECT_EQ(shell.emits().size(), c.accepted ? 1u : 0u);
      EXPECT_EQ(shell.emits_of(kind.event).size(), c.accepted ? 1u : 0u);
      EXPECT_EQ(pending->take(), c.accepted ? kind.parked : std::nullopt);
      EXPECT_EQ(logs.text().find("SECRETCODE"), std::string::npos) << logs.text();
      if (!c.accepted) {
        ASSERT_FALSE(logs.records().empty());
        EXPECT_EQ(logs.records().back().level, base::log::Level::Warn);
        EXPECT_EQ(logs.records().back().message,
                  "deep-link: no browser sign-in waiting for a code, dropping the callback");
      }
      // Nothing is left open after the callback: the next one is dropped.
      handle_auth_deep_link(shell, R"(["murmo://auth/callback?code=later"])");
      EXPECT_EQ(shell.emits_of("oauth-callback").size(), c.accepted && kind.parked ? 1u : 0u);
    }
  }
  // Without the record nothing is open.
  FakeShell shell;
  handle_auth_deep_link(shell, R"(["murmo://auth/callback?code=a"])");
  handle_auth_deep_link(shell, R"(["murmo://auth/callback?error=a"])");
  EXPECT_TRUE(shell.emits().empty());
}

// The sign-in window's page can be reloaded or sent elsewhere without saying
// so; its new page waits for no browser sign-in.
TEST(DeepLink, ANewPageInTheSignInWindowEndsTheBrowserSignIn) {
  Rig rig;
  register_auth_deep_link(rig.shell);
  for (const char* other : {"review", "toast", "waveform"}) rig.shell.deliver_page_loaded(other);
  rig.shell.deliver_deep_links(R"(["murmo://auth/callback?code=a"])");
  EXPECT_EQ(rig.pending->take(), "a");

  rig.pending->begin();
  rig.shell.deliver_page_loaded(std::string(kSignInWindowLabel));
  rig.shell.clear_records();
  rig.shell.deliver_deep_links(R"(["murmo://auth/callback?code=b", "murmo://auth/callback?error=e"])");
  EXPECT_TRUE(rig.shell.emits().empty());
  EXPECT_EQ(rig.pending->take(), std::nullopt);
}

TEST(DeepLink, AParkedCodeIsTakenOnceAndOnlyWhileItsSignInIsOpen) {
  using namespace std::chrono_literals;
  PendingOAuthCode pending;
  auto now = PendingOAuthCode::Clock::now();
  pending.set_clock([&now] { return now; });
  pending.begin();
  ASSERT_TRUE(pending.accept("c"));
  now += kBrowserSignInWindow + 1ms;
  EXPECT_EQ(pending.take(), std::nullopt);
  EXPECT_FALSE(pending.claim("c"));

  pending.begin();
  ASSERT_TRUE(pending.accept("d"));
  EXPECT_FALSE(pending.claim("other"));
  EXPECT_TRUE(pending.claim("d"));
  EXPECT_FALSE(pending.claim("d"));
  EXPECT_EQ(pending.take(), std::nullopt);
}

TEST(DeepLink, RegistrationListensEvenWhenTheSchemeCannotBeRegistered) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    Rig rig;
    rig.shell.fail(FakeShell::Call::DeepLinkRegister, fails);
    register_auth_deep_link(rig.shell);
    EXPECT_EQ(rig.shell.deep_link_registrations(), fails ? 0 : 1);
    if (fails) {
      EXPECT_EQ(rig.lines().at(0), R"(WARN deep-link: register_all failed err="fake: cannot register the URL scheme")");
    }
    // A page can emit the shell's event name; only the shell's own delivery counts.
    (void)rig.shell.emit("deep-link://new-url", R"(["murmo://auth/callback?code=y"])");
    EXPECT_EQ(rig.pending->take(), std::nullopt);
    rig.shell.deliver_deep_links(R"(["murmo://auth/callback?code=z"])");
    EXPECT_EQ(rig.pending->take(), "z");
    EXPECT_EQ(rig.shell.emits_of("oauth-callback").size(), 1u);
  }
}

}  // namespace
}  // namespace murmo::commands
