// The log targets: the module paths that say where an event comes from, each
// spelt once here so that no two modules spell one differently. Header only;
// any thread.
#pragma once

#include <string_view>

namespace murmo::base::log::target {

inline constexpr std::string_view kApi = "murmo_desktop_lib::api";
inline constexpr std::string_view kAudio = "murmo_desktop_lib::audio";
inline constexpr std::string_view kAuthDeepLink = "murmo_desktop_lib::auth_deep_link";
inline constexpr std::string_view kCommands = "murmo_desktop_lib::commands";
inline constexpr std::string_view kHotkey = "murmo_desktop_lib::hotkey::desktop";
inline constexpr std::string_view kPaste = "murmo_desktop_lib::paste";
inline constexpr std::string_view kSettings = "murmo_desktop_lib::settings";
inline constexpr std::string_view kShell = "murmo_desktop_lib::shell";
inline constexpr std::string_view kState = "murmo_desktop_lib::state";
inline constexpr std::string_view kTray = "murmo_desktop_lib::tray";

}  // namespace murmo::base::log::target
