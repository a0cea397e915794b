// The browser sign-in's loose ends as the real program meets them: links that
// any program can open with `gio open` after the page gave its sign-in up, with
// no sign-in open, or after the sign-in already had its answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "support/command_output.h"
#include "support/desktop_session.h"
#include "support/dictation_rig.h"

namespace murmo {
namespace {

using testing::DictationRig;

const char* kAccounts = R"({"accounts":[
  {"id":8,"name":"Grace Hopper","email":"grace@murmo.test","password":"compilers!","oauth":["google"]}]})";
const char* kDropped = "deep-link: no browser sign-in waiting for a code, dropping the callback";

bool has(const std::string& line, const std::string& part) {
  return line.find(part) != std::string::npos;
}

class BrowserSignInDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DESKTOP();
    rig_ = std::make_unique<DictationRig>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                          std::vector<std::string>{}, kAccounts);
    ASSERT_EQ(rig_->start_error(), "");
    browser_ = rig_->use_stand_in_browser();
    auto started = rig_->start_program();
    ASSERT_TRUE(started) << started.error().message();
    auto form = rig_->open_sign_in_form();
    ASSERT_TRUE(form) << form.error().message();
  }

  // "Continue with Google" on the form, and the link the provider's page then
  // sends the browser to: the code of this very sign-in.
  std::string start_browser_sign_in() {
    if (auto panel = rig_->start_browser_sign_in(); !panel) {
      ADD_FAILURE() << panel.error().message();
      return {};
    }
    auto url = rig_->wait_for_browser(browser_);
    if (!url) {
      ADD_FAILURE() << "the program opened no browser";
      return {};
    }
    httplib::Client service(rig_->service().base_url());
    auto page = service.Get(url->substr(rig_->service().base_url().size()));
    if (!page) {
      ADD_FAILURE() << "the provider's page did not answer";
      return {};
    }
    std::string link = page->get_header_value("Location");
    EXPECT_EQ(link.rfind("murmo://auth/callback?code=", 0), 0u) << link;
    return link;
  }

  // As a web page or another program would: through the desktop's handler.
  void open_link(const std::string& link) {
    auto opened = testing::run_to_end({"gio", "open", link}, rig_->env());
    EXPECT_EQ(opened.code, 0) << opened.output;
  }

  std::optional<std::string> wait_line(const std::string& part) {
    return rig_->program().wait_for_line([&](const std::string& l) { return has(l, part); });
  }

  // What the program made of the next callback: dropped, or handed to the page.
  std::optional<std::string> next_verdict() {
    return rig_->program().wait_for_line([](const std::string& l) {
      return has(l, kDropped) || has(l, "deep-link: oauth error") || has(l, "emitting oauth-callback");
    });
  }

  // Opens `link`; the program must drop it with the gate's warning.
  void expect_link_dropped(const std::string& link) {
    open_link(link);
    auto verdict = next_verdict();
    ASSERT_TRUE(verdict) << "the program did not look at the link";
    EXPECT_TRUE(has(*verdict, "WARN") && has(*verdict, kDropped)) << *verdict;
  }

  // Nobody signed in, and the code was never used: the service still takes it.
  void expect_signed_out_with_code_unused(const std::string& link) {
    EXPECT_EQ(testing::command_output("secret-tool lookup user api_token"), "");
    EXPECT_EQ(base::files::read_file(rig_->settings_file()).value_or("").find("last_email"), std::string::npos);
    httplib::Client service(rig_->service().base_url());
    auto exchange = service.Post("/api/auth/desktop/oauth/exchange", {{"Accept", "application/json"}},
                                 nlohmann::json{{"code", link.substr(27)}}.dump(), "application/json");
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->status, 200) << exchange->body;
    for (const auto& line : rig_->program().lines()) {
      EXPECT_FALSE(has(line, link.substr(27))) << line;
      EXPECT_FALSE(has(line, "emitting oauth-callback")) << line;
    }
  }

  std::unique_ptr<DictationRig> rig_;
  std::filesystem::path browser_;
};

TEST_F(BrowserSignInDesktop, ALinkOpenedAfterThePageCancelledItsSignInSignsNobodyIn) {
  const std::string link = start_browser_sign_in();
  ASSERT_FALSE(link.empty());
  auto cancelled = rig_->cancel_browser_sign_in();
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_TRUE(wait_line("deep-link: browser sign-in given up by the page")) << "the page did not tell the program";

  expect_link_dropped(link);
  expect_signed_out_with_code_unused(link);
  EXPECT_EQ(rig_->quit(), 0);
}

// Someone else's words under the button: with no sign-in open they reach no page.
TEST_F(BrowserSignInDesktop, AnErrorLinkWithNoSignInOpenShowsNothing) {
  expect_link_dropped("murmo://auth/callback?error=Your%20account%20is%20locked.%20Call%20support");
  for (const auto& line : rig_->program().lines()) {
    EXPECT_FALSE(has(line, "oauth error")) << line;
    EXPECT_FALSE(has(line, "locked")) << line;
  }
  EXPECT_EQ(rig_->quit(), 0);
}

// The first answer ends the sign-in: here an error that someone else's link
// brought, so the sign-in's own code, arriving after it, signs nobody in.
TEST_F(BrowserSignInDesktop, OnlyTheFirstCallbackOfASignInCounts) {
  const std::string link = start_browser_sign_in();
  ASSERT_FALSE(link.empty());
  open_link("murmo://auth/callback?error=account_locked");
  auto shown = next_verdict();
  ASSERT_TRUE(shown) << "the program did not look at the link";
  EXPECT_TRUE(has(*shown, "deep-link: oauth error")) << *shown;
  EXPECT_TRUE(has(*shown, "account_locked")) << *shown;

  expect_link_dropped(link);
  expect_signed_out_with_code_unused(link);
  EXPECT_EQ(rig_->quit(), 0);
}

}  // namespace
}  // namespace murmo
