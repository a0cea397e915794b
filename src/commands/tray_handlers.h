// What the tray does: its click and menu handlers, and its image and tooltip
// for each recorder state. The handlers run on the main thread (the shell calls
// them); show_state_in_tray may run on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "recorder/events_states_outputs.h"

namespace murmo::commands {

inline constexpr std::string_view kTrayId = "murmo-tray";

using RecorderSender = base::Sender<recorder::RecorderEvent>;
// The recorder event channel held by the application state, looked up when a
// menu item is chosen; none while that state is not registered.
using RecorderLookup = std::function<std::optional<RecorderSender>(platform::Shell&)>;

// A released left click brings the main window forward and emits "tray-clicked";
// every other icon event is ignored.
void handle_tray_click(platform::Shell& shell, const platform::TrayIconEvent& event);

// "quit", "pause", "resume", "settings", "dashboard"; other ids are ignored.
// Every failure is ignored.
void handle_tray_menu_event(platform::Shell& shell, const platform::MenuEvent& event, const RecorderLookup& recorder);

// The service's dashboard page: fixed at build time, not the api_base_url setting.
std::string dashboard_url();

std::string_view tray_tooltip(recorder::RecorderState state);
const platform::TrayImage& tray_image(recorder::RecorderState state);

// Sets the tray's image and tooltip for `state`. Without a tray nothing
// happens; an image the tray refuses leaves the old one. Failures ignored.
void show_state_in_tray(platform::Shell& shell, recorder::RecorderState state);

}  // namespace murmo::commands
