// The default window icon compiled into the program: 16 × 16, raw RGBA rows
// top to bottom (icons/, drawn by tools/draw-icons.py). Any thread.
#pragma once

#include <span>

namespace murmo::app::icons {

inline constexpr int kWindowIconSize = 16;

std::span<const unsigned char> window_icon_rgba();

}  // namespace murmo::app::icons
