// The run-time windows the program shows while the user works elsewhere: the
// waveform popover, the review window and the toast window (their settings and
// placement), and the two popover commands. Any thread; window operations are
// posted to the main thread and return at once.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/shell.h"

namespace murmo::commands {

inline constexpr std::string_view kPopoverLabel = "waveform";
inline constexpr std::string_view kReviewLabel = "review";
inline constexpr std::string_view kToastLabel = "toast";

// Settings at creation. None of the three takes the keyboard focus when shown:
// the user is typing into another application.
platform::WindowConfig popover_window_config();
platform::WindowConfig review_window_config();
platform::WindowConfig toast_window_config();

// Placement of a new window on the primary monitor, in logical units.
platform::LogicalPosition popover_position(const platform::Monitor& monitor);
platform::LogicalPosition review_position(const platform::Monitor& monitor);
platform::LogicalPosition toast_position(const platform::Monitor& monitor);

// Shows the popover, creating and placing it on first use. The first failure.
Result<void> show_popover_window(platform::Shell& shell);

// Finds or creates (and places) the review window, emits "review-text" with
// `text` and shows the window. A creation failure emits nothing.
Result<void> open_review_window(platform::Shell& shell, const std::string& text);

// Creates the window and, when the primary monitor is known, moves it to
// `place(monitor)` and sets its size; placement failures are ignored.
Result<platform::Window> create_placed_window(platform::Shell& shell, const platform::WindowConfig& config,
                                              platform::LogicalPosition (*place)(const platform::Monitor&));

// Hides the window labelled `label` when it exists; no window is no failure.
Result<void> hide_window_if_open(platform::Shell& shell, std::string_view label);

// Page commands (run as tasks): reply null or the failure's display text.
void show_waveform_popover_command(const platform::CommandCall& call);
void hide_waveform_popover_command(const platform::CommandCall& call);

}  // namespace murmo::commands
