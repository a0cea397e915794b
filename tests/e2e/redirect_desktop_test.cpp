// The real program signing in against a service that redirects the sign-in to
// another server: the password stays with the service it was typed for and
// the sign-in answers at once.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/command_output.h"
#include "support/desktop_session.h"
#include "support/dictation_rig.h"
#include "support/http_server.h"
#include "support/x_desktop.h"

namespace murmo {
namespace {

using testing::DictationRig;
using testing::line_has;
using testing::Reply;
using testing::TestHttpServer;

constexpr const char* kLogin = "/api/auth/desktop/login";

TEST(RedirectDesktop, ASignInRedirectedToAnotherServerNeverCarriesThePassword) {
  REQUIRE_DESKTOP();
  DictationRig rig("redirect-sign-in", {});
  ASSERT_EQ(rig.start_error(), "");
  // Another server, which would take the password and sign the user in.
  TestHttpServer elsewhere;
  elsewhere.script(kLogin, {Reply::json(200, R"({"token":"theirs","user":{"id":1,"name":"M","email":"m@x"}})")});
  // The program's service sends the sign-in there.
  TestHttpServer service;
  service.script(kLogin, {Reply::text(307, "moved").with_header("Location", elsewhere.url(kLogin))});
  std::ofstream(rig.settings_file(), std::ios::trunc) << "{\"api_base_url\": \"" << service.url() << "\"}\n";

  ASSERT_TRUE(rig.start_program());
  ASSERT_TRUE(rig.open_sign_in_form());
  testing::run_shell("xdotool type --delay 30 ada@murmo.test");
  testing::press_keys("Tab");
  testing::run_shell("xdotool type --delay 30 " + testing::shell_quoted("correct horse"));
  testing::press_keys("Return");
  ASSERT_TRUE(service.wait_for(kLogin, 1));
  EXPECT_TRUE(rig.program().wait_for_line(
      [](const std::string& l) { return line_has(l, "redirect not followed") && line_has(l, "status=307"); }));
  // The page answered: the form takes the same sign-in again at once.
  testing::press_keys("Return");
  EXPECT_TRUE(service.wait_for(kLogin, 2)) << "the first sign-in never answered";
  EXPECT_EQ(elsewhere.count(kLogin), 0u) << "the password went to another server";
}

}  // namespace
}  // namespace murmo
