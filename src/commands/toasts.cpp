/*
 * Holds the toast level names, default durations, process-wide ids and JSON form, and the two
 * toast page commands built on them. show_toast_command checks its arguments and builds a
 * ToastMessage with a fresh id. It stores the toast as the latest one in the application state,
 * then shows the toast window, creating it at toast_position if needed. It then emits
 * "toast-shown" with the toast's JSON and replies null. get_latest_toast_command reads that stored
 * toast back and replies with its JSON, or with null when none has been set.
 */
#include "commands/toasts.h"

#include <atomic>

#include "base/enum_names.h"
#include "base/json.h"
#include "commands/app_state.h"
#include "commands/windows.h"

namespace murmo::commands {

namespace {

// Starts at 1, so the first id handed out is 1. Relaxed order is enough because the counter orders
// no other data; it only has to give each caller a distinct value.
std::atomic<std::uint64_t> next_toast_id{1};

constexpr base::EnumName<ToastLevel> kLevelNames[] = {
    {ToastLevel::Info, "info", "Info"},
    {ToastLevel::Success, "success", "Success"},
    {ToastLevel::Error, "error", "Error"},
};

}  // namespace

std::string_view toast_level_name(ToastLevel level) {
  // Returns the wire column ("info"), not the display one ("Info"); ToastLevel::Info is the
  // fallback passed to the lookup.
  return base::enum_name(kLevelNames, level, ToastLevel::Info).wire;
}

std::optional<ToastLevel> parse_toast_level(std::string_view name) {
  // Matches against the wire column of kLevelNames, the lowercase names.
  return base::enum_from_wire(kLevelNames, name);
}

std::uint32_t default_toast_duration_ms(ToastLevel level) {
  switch (level) {
    case ToastLevel::Info:
      return 4000;
    case ToastLevel::Success:
      return 3500;
    case ToastLevel::Error:
      return 6000;
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer; it
  // gets the Info duration.
  return 4000;
}

std::uint64_t take_next_toast_id() {
  // fetch_add returns the value from before the add: the first call gets 1 and leaves the counter
  // at 2.
  return next_toast_id.fetch_add(1, std::memory_order_relaxed);
}

std::string serialize_toast(const ToastMessage& toast) {
  std::string out;
  base::json::ObjectWriter w(out);
  w.field("id", toast.id)
      .field("level", toast_level_name(toast.level))
      .field("title", toast.title)
      .field("body", toast.body)
      .field("duration_ms", toast.duration_ms);
  w.close();
  return out;
}

Result<void> show_toast_window(platform::Shell& shell) {
  // A window that already exists is only shown, never moved back to toast_position.
  if (auto existing = shell.get_window(kToastLabel)) return existing->show();
  auto window = create_placed_window(shell, toast_window_config(), toast_position);
  if (!window) return std::unexpected(window.error());
  return window->show();
}

void show_toast_command(const platform::CommandCall& call) {
  auto level_text = call.string_arg("level");
  if (!level_text) return call.reject(level_text.error().message());
  auto level = parse_toast_level(*level_text);
  // Replaces the lookup's empty result with an error that lists the accepted names.
  if (!level) return call.reject(call.invalid_arg("level", "expected one of `info`, `success`, `error`").message());
  auto title = call.string_arg("title");
  if (!title) return call.reject(title.error().message());
  auto body = call.string_arg("body");
  if (!body) return call.reject(body.error().message());
  // The outer result carries a bad-argument error. The inner optional may be empty, and then the
  // level's default applies below: an Error toast with no durationMs gets 6000.
  auto duration = call.optional_u32_arg("durationMs");
  if (!duration) return call.reject(duration.error().message());
  auto state = app_state_arg(call, "data");
  if (!state) return call.reject(state.error().message());

  ToastMessage toast{
      .id = take_next_toast_id(),
      .level = *level,
      .title = std::move(*title),
      .body = std::move(*body),
      .duration_ms = duration->value_or(default_toast_duration_ms(*level)),
  };
  // Kept before any window work: a page that loads late still finds it, also
  // when the window fails.
  (*state)->latest_toast.set(toast);

  platform::Shell& shell = call.shell();
  // A failed show rejects the call, but the toast is already stored and no "toast-shown" event
  // goes out.
  if (auto shown = show_toast_window(shell); !shown) return call.reject(shown.error().message());
  (void)shell.emit("toast-shown", serialize_toast(toast));
  call.resolve_null();
}

void get_latest_toast_command(const platform::CommandCall& call) {
  auto state = app_state_arg(call, "data");
  if (!state) return call.reject(state.error().message());
  auto toast = (*state)->latest_toast.get();
  // "null" is sent as the JSON literal when no toast has been stored yet.
  call.resolve(toast ? serialize_toast(*toast) : std::string("null"));
}

}  // namespace murmo::commands
