// Pictures of windows for desktop tests: a window dumped with xwd until it
// shows what a test waits for, saved as PNG, and what the program's pages
// look like once painted. Test threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "support/xwd_image.h"

namespace murmo::testing {

// One dump of `window` into the file `xwd`: its pixels, or nothing when xwd
// could not read the window.
std::optional<RgbImage> dump_window(const std::string& window, const std::string& xwd);
// Dumps `window` until a picture satisfies `shows` (given this picture and the
// one before); that picture stays in `xwd`.
Result<void> wait_for_picture(const std::string& window, const std::string& xwd,
                              const std::function<bool(const RgbImage&, const RgbImage*)>& shows,
                              const std::string& what, std::chrono::seconds guard);
// Saves `window` as a PNG file; the error says why not.
Result<void> screenshot(const std::string& window, const std::filesystem::path& png);
// Saves `window` as a PNG file once its picture satisfies `shows`; the error
// says what the last picture lacked.
Result<void> screenshot_when(const std::string& window, const std::filesystem::path& png,
                             const std::function<bool(const RgbImage& now, const RgbImage* before)>& shows,
                             const std::string& what, std::chrono::seconds guard = std::chrono::seconds(30));
// Share of the pixels that differ between two pictures of the same size (1
// when the size differs).
double differing_share(const RgbImage& a, const RgbImage& b);
// What a window shows once one of the program's pages is painted in it: the
// page's dark background at the corners, light text on it, and the same
// picture twice in a row.
bool shows_a_settled_page(const RgbImage& now, const RgbImage* before);
// The popover's level bars standing well above their resting height.
bool shows_levels(const RgbImage& now, const RgbImage* before);

}  // namespace murmo::testing
