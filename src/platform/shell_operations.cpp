/*
 * Dispatches each page command named `shell:...` to the matching Shell operation and answers the
 * call, either at once or from a completion callback handed to the shell. The helpers in the
 * anonymous namespace turn the call's JSON arguments into typed values, such as a notification or
 * a message dialog. They fail with the call's own invalid-argument error, so run only has to
 * reject with its message. Window actions are found in a static table and the other commands in an
 * if-chain. Any name left unmatched is rejected. The only state kept between calls is the listener
 * counter.
 */
#include "platform/shell_operations.h"

#include <fmt/format.h>

#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/thread_check.h"

namespace murmo::platform {
namespace {

// Turns a void result into the call's answer: success resolves with null, and failure rejects with
// the error's message text.
void answer(const CommandCall& call, const Result<void>& result) {
  if (result)
    call.resolve_null();
  else
    call.reject(result.error().message());
}

// An optional text field of `object`: missing or null is none.
Result<std::optional<std::string>> optional_text(const CommandCall& call, const nlohmann::json& object,
                                                 std::string_view key) {
  auto it = object.find(key);
  // A missing key and a JSON null both give an empty optional, so callers cannot tell them apart.
  // Only a present value that is not a string is an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(call.invalid_arg(key, "expected a string"));
  return std::optional<std::string>(it->get<std::string>());
}

// The argument `key` as one of `names` into `out`; missing or null leaves `out`.
template <class T>
Result<void> optional_choice(const CommandCall& call, std::string_view key,
                             std::initializer_list<std::pair<std::string_view, T>> names, T& out) {
  auto read = optional_text(call, call.args(), key);
  if (!read) return std::unexpected(read.error());  // not a text
  const std::optional<std::string>& text = *read;
  if (!text) return {};  // missing or null
  // The message is built inside the same loop that searches, so a match returns before the message
  // is finished. Only a miss uses it.
  std::string expected = "expected one of ";
  for (const auto& [name, value] : names) {
    if (name == *text) {
      // `out` is written only on a match, so on a miss or a read error it keeps the value the
      // caller put there.
      out = value;
      return {};
    }
    // The first name follows "of ", which ends in a space, so it gets no comma. Each later name
    // follows a closing backtick. For example, a miss on "fatal" against info, warning and error
    // gives "expected one of `info`, `warning`, `error`".
    if (expected.back() == '`') expected += ", ";
    expected += fmt::format("`{}`", name);
  }
  return std::unexpected(call.invalid_arg(key, expected));
}

// {"options": {"title", "body"?, "icon"?}}
Result<Notification> notification_arg(const CommandCall& call) {
  auto options = call.json_arg("options");
  if (!options) return std::unexpected(options.error());
  // `options` has to be a JSON object before any field is read, because optional_text calls find
  // on it.
  if (!options->is_object()) return std::unexpected(call.invalid_arg("options", "expected an object"));
  auto title = optional_text(call, *options, "title");
  if (!title) return std::unexpected(title.error());  // not a text
  std::optional<std::string> given_title = std::move(*title);
  // A title that is absent or null is reported under the key "title" with "missing". A title that
  // is present but not a string is rejected by optional_text first.
  if (!given_title) return std::unexpected(call.invalid_arg("title", "missing"));
  auto body = optional_text(call, *options, "body");
  if (!body) return std::unexpected(body.error());
  auto icon = optional_text(call, *options, "icon");
  if (!icon) return std::unexpected(icon.error());
  // A missing or null body or icon becomes an empty string, so Notification always gets three
  // strings.
  return Notification{std::move(*given_title), body->value_or(""), icon->value_or("")};
}

// {"message", "title"?, "kind"?: "info" | "warning" | "error",
//  "buttons"?: "Ok" | "OkCancel" | "YesNo" | "YesNoCancel"}
Result<MessageDialog> message_dialog_arg(const CommandCall& call) {
  // Starts from MessageDialog's defaults. `kind` and `buttons` keep those defaults when their
  // argument is missing or null.
  MessageDialog dialog;
  auto message = call.string_arg("message");
  if (!message) return std::unexpected(message.error());
  dialog.message = std::move(*message);
  auto title = optional_text(call, call.args(), "title");
  if (!title) return std::unexpected(title.error());
  dialog.title = std::move(*title);
  using Kind = MessageDialog::Kind;
  using Buttons = MessageDialog::Buttons;
  // Matching is exact and case-sensitive: "Info" is rejected. Unlike these lower-case kinds, the
  // button names are capitalised.
  if (auto read = optional_choice<Kind>(
          call, "kind", {{"info", Kind::Info}, {"warning", Kind::Warning}, {"error", Kind::Error}}, dialog.kind);
      !read)
    return std::unexpected(read.error());
  if (auto read = optional_choice<Buttons>(call, "buttons",
                                           {{"Ok", Buttons::Ok},
                                            {"OkCancel", Buttons::OkCancel},
                                            {"YesNo", Buttons::YesNo},
                                            {"YesNoCancel", Buttons::YesNoCancel}},
                                           dialog.buttons);
      !read)
    return std::unexpected(read.error());
  return dialog;
}

}  // namespace

void ShellOperations::run(const CommandCall& call) {
  // Checked only in debug builds; every Shell call below assumes the main thread.
  MURMO_DCHECK_ON_THREAD(shell_.on_main_thread());
  using WindowAction = Shell::WindowAction;
  const std::string& cmd = call.name();
  const std::string& label = call.window_label();
  // Built once, on the first call. `std::less<>` permits transparent lookup with a key type other
  // than std::string.
  static const std::map<std::string, WindowAction, std::less<>> kWindowActions{
      {"shell:window|show", WindowAction::Show},
      {"shell:window|hide", WindowAction::Hide},
      {"shell:window|set_focus", WindowAction::SetFocus},
      {"shell:window|start_dragging", WindowAction::StartDragging},
      {"shell:window|toggle_maximize", WindowAction::ToggleMaximize},
      {"shell:window|close", WindowAction::Close},
  };
  if (auto it = kWindowActions.find(cmd); it != kWindowActions.end()) {
    // Acts on the window the call came from, not on a window named in the arguments.
    answer(call, shell_.window_action(label, it->second));
  } else if (cmd == "shell:event|listen") {
    // Only checks that "event" is a string; nothing is registered with the shell. The answer is a
    // fresh number as decimal text, starting at "1" and never reused.
    if (auto event = call.string_arg("event"); !event)
      call.reject(event.error().message());
    else
      call.resolve(std::to_string(next_page_listener_++));
  } else if (cmd == "shell:event|unlisten") {
    // Ignores its arguments, since listen kept nothing to undo.
    call.resolve_null();
  } else if (cmd == "shell:event|emit") {
    auto event = call.string_arg("event");
    if (!event) return call.reject(event.error().message());
    // A missing payload becomes JSON null and reaches the shell as the text "null". A present
    // payload is passed as serialized JSON text.
    auto payload = call.args().contains("payload") ? call.args()["payload"] : nlohmann::json();
    answer(call, shell_.emit(*event, payload.dump()));
  } else if (cmd == "shell:clipboard|write_text") {
    auto text = call.string_arg("text");
    if (!text) return call.reject(text.error().message());
    answer(call, shell_.write_clipboard_text(*text));
  } else if (cmd == "shell:opener|open_url") {
    auto url = call.string_arg("url");
    if (!url) return call.reject(url.error().message());
    answer(call, shell_.open_url(*url));
  } else if (cmd == "shell:autostart|enable") {
    answer(call, shell_.autostart_enable());
  } else if (cmd == "shell:autostart|disable") {
    answer(call, shell_.autostart_disable());
  } else if (cmd == "shell:autostart|is_enabled") {
    // Resolves with the bare text "true" or "false".
    if (auto on = shell_.autostart_is_enabled(); on)
      call.resolve(*on ? "true" : "false");
    else
      call.reject(on.error().message());
  } else if (cmd == kDeepLinkGetCurrent) {
    auto current = shell_.deep_link_current();
    // A present deep link is serialized as a JSON string, quoted and escaped. No deep link gives
    // "null".
    call.resolve(current ? nlohmann::json(*current).dump() : "null");
  } else if (cmd == "shell:notification|notify") {
    auto notification = notification_arg(call);
    if (!notification) return call.reject(notification.error().message());
    // The call is copied into the callback so it can still be answered after run returns. The
    // answer comes when the shell reports completion.
    shell_.notify(std::move(*notification), [call](Result<void> done) { answer(call, done); });
  } else if (cmd == "shell:dialog|message") {
    auto dialog = message_dialog_arg(call);
    if (!dialog) return call.reject(dialog.error().message());
    // The call is captured by value, as for notify. The shell's result for the chosen answer goes
    // to resolve_json, and a failure rejects.
    shell_.message_dialog(label, std::move(*dialog), [call](Result<std::string> chosen) {
      if (chosen)
        call.resolve_json(*chosen);
      else
        call.reject(chosen.error().message());
    });
  } else {
    // Reached by any name not handled above, including unknown `shell:` names. It is rejected, not
    // ignored.
    call.reject(fmt::format("shell operation {} is not available in this shell", cmd));
  }
}

}  // namespace murmo::platform
