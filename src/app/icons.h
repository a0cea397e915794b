// The images compiled into the program: the three tray images (32 × 32 RGBA
// PNG) and the default window icon (16 × 16, raw RGBA rows). Any thread.
#pragma once

#include <span>

namespace murmo::app::icons {

inline constexpr int kWindowIconSize = 16;

std::span<const unsigned char> tray_idle_png();
std::span<const unsigned char> tray_recording_png();
std::span<const unsigned char> tray_working_png();
std::span<const unsigned char> window_icon_rgba();

}  // namespace murmo::app::icons
