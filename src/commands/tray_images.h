// The three tray images compiled into the program, 32 × 32 RGBA PNG files
// (icons/, drawn by tools/draw-icons.py). Any thread.
#pragma once

#include <span>

namespace murmo::commands::tray_images {

std::span<const unsigned char> idle_png();
std::span<const unsigned char> recording_png();
std::span<const unsigned char> working_png();

}  // namespace murmo::commands::tray_images
