// The three tray images compiled into the program: 32 × 32 straight RGBA rows,
// decoded at build time (tools/embed-icons) from icons/tray-*.png, which
// tools/draw-icons.py draws. Any thread.
#pragma once

#include "platform/tray.h"

namespace murmo::commands::tray_images {

const platform::TrayImage& idle();
const platform::TrayImage& recording();
const platform::TrayImage& working();

}  // namespace murmo::commands::tray_images
