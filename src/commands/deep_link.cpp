/*
 * Handles browser sign-in callbacks delivered as deep links, and the two inline commands around
 * them. A delivery's JSON array is parsed and every URL is checked before any is acted on. Each
 * URL then passes scheme, host and path checks, and its query decides between an error and a code.
 * Both go through PendingOAuthCode, which lets only the first callback of an open sign-in through,
 * before "oauth-error" or "oauth-callback" is emitted. Page loads in the sign-in window and
 * oauth_cancel close the sign-in, and the page takes a parked code with peek_pending_oauth_code.
 */
#include "commands/deep_link.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/log_targets.h"
#include "commands/app_state.h"

namespace murmo::commands {
namespace {

// Only ASCII letters fold, so "AUTH" equals "auth"; other bytes must match exactly, and no locale
// rules apply.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The URL without user info, port, query and fragment: the query carries the code.
std::string loggable(const platform::Url& url) {
  if (url.host) return url.scheme + "://" + *url.host + url.path;
  return url.scheme + ":" + url.path;
}

// Later duplicates are ignored, so ?code=a&code=b yields "a".
std::optional<std::string> first_param(const std::vector<platform::FormPair>& pairs, std::string_view name) {
  for (const auto& pair : pairs)
    if (pair.name == name) return pair.value;
  return std::nullopt;
}

void drop_callback() {
  base::log::warn(base::log::target::kAuthDeepLink,
                  "deep-link: no browser sign-in waiting for a code, dropping the callback");
}

void handle_url(platform::Shell& shell, const platform::Url& url) {
  base::log::info(base::log::target::kAuthDeepLink, "deep-link received", {base::log::str("url", loggable(url))});
  if (url.scheme != "murmo") {
    base::log::warn(base::log::target::kAuthDeepLink, "deep-link: non-murmo scheme, ignoring",
                    {base::log::str("scheme", url.scheme)});
    return;
  }
  // A missing host compares as empty and fails the check below.
  const std::string host = url.host.value_or("");
  if (!equals_ignoring_ascii_case(host, "auth")) {
    base::log::warn(base::log::target::kAuthDeepLink, "deep-link: unexpected host", {base::log::str("host", host)});
    return;
  }
  // This is a prefix match, so "/callbackx" passes as well as "/callback".
  if (!url.path.starts_with("/callback")) {
    base::log::warn(base::log::target::kAuthDeepLink, "deep-link: unexpected path", {base::log::str("path", url.path)});
    return;
  }
  // A missing query decodes as empty and then reaches the missing code/error branch.
  const auto params = platform::form_decode(url.query.value_or(""));
  // Only the first callback of a browser sign-in that this program started
  // counts: any program or page can open this URL, with a code of another
  // account or with an error text of its own.
  auto pending = shell.try_state<PendingOAuthCode>();
  // An error parameter wins over a code in the same URL; its text is emitted only as the first
  // callback of an open sign-in, and accept_error ends that sign-in.
  if (auto reason = first_param(params, "error")) {
    if (!pending || !pending->accept_error()) return drop_callback();
    base::log::info(base::log::target::kAuthDeepLink, "deep-link: oauth error", {base::log::str("reason", *reason)});
    (void)shell.emit_json("oauth-error", *reason);
    return;
  }
  auto code = first_param(params, "code");
  if (!code) {
    base::log::warn(base::log::target::kAuthDeepLink, "deep-link: callback URL missing code/error query params");
    return;
  }
  // accept parks the code for peek_pending_oauth_code and for the later claim by oauth_exchange; a
  // second callback of the same sign-in is refused.
  if (!pending || !pending->accept(*code)) return drop_callback();
  // Only the code's length is logged, never the code itself.
  base::log::info(base::log::target::kAuthDeepLink, "deep-link: emitting oauth-callback event",
                  {base::log::num("code_len", static_cast<std::uint64_t>(code->size()))});
  (void)shell.emit_json("oauth-callback", *code);
}

}  // namespace

void register_auth_deep_link(platform::Shell& shell) {
  // A failed registration is logged and does not stop the listeners below from being installed.
  if (auto registered = shell.deep_link_register_all(); !registered)
    base::log::warn(base::log::target::kAuthDeepLink, "deep-link: register_all failed",
                    {base::log::str("err", registered.error().chain())});
  // Both lambdas keep a reference to shell, so the shell must outlive its own callbacks.
  shell.on_deep_links([&shell](const std::string& payload) { handle_auth_deep_link(shell, payload); });
  // A new document in the main window starts with no browser sign-in.
  shell.on_page_loaded([&shell](const std::string& label) {
    // Loads in any other window leave the browser sign-in open.
    if (label != kSignInWindowLabel) return;
    if (auto pending = shell.try_state<PendingOAuthCode>(); pending && pending->end())
      base::log::info(base::log::target::kAuthDeepLink, "deep-link: browser sign-in ended by a new page");
  });
}

void handle_auth_deep_link(platform::Shell& shell, std::string_view payload) {
  auto parsed = base::json::parse(payload);
  // Malformed JSON or a payload that is not an array drops the whole delivery without a log.
  if (!parsed || !parsed->is_array()) return;
  // The whole delivery is checked before any of it is acted on.
  std::vector<platform::Url> urls;
  for (const auto& item : *parsed) {
    // One non-string or unparsable item discards every URL of the delivery, including valid ones
    // before it.
    if (!item.is_string()) return;
    auto url = shell.parse_url(item.get<std::string>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  // URLs are handled in delivery order, so of two callbacks in one delivery only the first counts.
  for (const auto& url : urls) handle_url(shell, url);
}

// take() hands the code out once: a second call replies null, while the sign-in stays open so
// oauth_exchange can still claim that code.
void peek_pending_oauth_code_command(const platform::CommandCall& call) {
  auto pending = call.state<PendingOAuthCode>("state");
  if (!pending) return call.reject(pending.error().message());
  auto code = (*pending)->take();
  if (!code) return call.resolve_null();
  call.resolve_json(*code);
}

// Replies null whether or not a sign-in was open; only an actual end is logged.
void oauth_cancel_command(const platform::CommandCall& call) {
  auto pending = call.state<PendingOAuthCode>("state");
  if (!pending) return call.reject(pending.error().message());
  if ((*pending)->end())
    base::log::info(base::log::target::kAuthDeepLink, "deep-link: browser sign-in given up by the page");
  call.resolve_null();
}

}  // namespace murmo::commands
