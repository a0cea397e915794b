/*
 * Captures an X window with the xwd tool, decodes the dump into an RgbImage and polls until a
 * caller's predicate accepts the picture, then converts that last dump to PNG with ffmpeg.
 * wait_for_picture drives dump_window through eventually and hands the predicate the current
 * picture and the previous readable one. screenshot_when adds the PNG conversion and deletes the
 * intermediate .xwd file whether or not it succeeded. differing_share, shows_a_settled_page and
 * shows_levels are helpers and predicates that tests call or pass in.
 */
#include "support/screenshots.h"

#include <algorithm>
#include <cstdint>

#include "base/files.h"
#include "support/command_output.h"
#include "support/eventually.h"

namespace murmo::testing {

namespace {

// Channels are taken from the low 24 bits: red is bits 16 to 23, so 0x123456 gives red 0x12, green
// 0x34, blue 0x56.
int red(std::uint32_t p) {
  return static_cast<int>((p >> 16) & 0xff);
}
int green(std::uint32_t p) {
  return static_cast<int>((p >> 8) & 0xff);
}
int blue(std::uint32_t p) {
  return static_cast<int>(p & 0xff);
}

}  // namespace

std::optional<RgbImage> dump_window(const std::string& window, const std::string& xwd) {
  // A nonzero xwd exit and an unreadable dump file both give nullopt, which the polling loop
  // treats as "not yet".
  if (run_shell("xwd -silent -id " + window + " -out " + shell_quoted(xwd)).code != 0) return std::nullopt;
  auto bytes = base::files::read_file(xwd);
  if (!bytes) return std::nullopt;
  return read_xwd(*bytes);
}

Result<void> wait_for_picture(const std::string& window, const std::string& xwd,
                              const std::function<bool(const RgbImage&, const RgbImage*)>& shows,
                              const std::string& what, std::chrono::seconds guard) {
  // Holds the last readable picture; failed dumps leave it alone, so the predicate always compares
  // against the most recent good one.
  std::optional<RgbImage> before;
  bool read_any = false;
  bool shown = eventually(
      [&] {
        auto now = dump_window(window, xwd);
        if (!now) return false;
        // Lets the failure message tell a window xwd never read apart from one that never showed
        // the wanted picture.
        read_any = true;
        bool yes = shows(*now, before ? &*before : nullptr);
        before = std::move(now);
        return yes;
      },
      guard);
  if (shown) return {};
  return fail("window " + window + " never showed " + what + (read_any ? "" : " (xwd could not read it)"));
}

double differing_share(const RgbImage& a, const RgbImage& b) {
  // Different sizes or empty images count as wholly different. Otherwise, 100 pixels with 5
  // differing gives 0.05.
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 1;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += a.pixels[i] != b.pixels[i];
  return static_cast<double>(differing) / static_cast<double>(a.pixels.size());
}

bool shows_a_settled_page(const RgbImage& now, const RgbImage* before) {
  // Needs two identical pictures in a row of at least 32x32; the first poll, with no earlier
  // picture, always fails.
  if (before == nullptr || before->pixels != now.pixels || now.width < 32 || now.height < 32) return false;
  // The pages' background is near black; an unpainted window is the
  // toolkit's light grey or shows what lies behind it.
  auto dark = [](std::uint32_t p) { return red(p) < 0x30 && green(p) < 0x30 && blue(p) < 0x30; };
  // Row-major lookup: pixel (x, y) is at y * width + x.
  auto at = [&](int x, int y) { return now.pixels[static_cast<std::size_t>(y) * now.width + x]; };
  const int w = now.width, h = now.height;
  // Samples points 8 px in from each corner; on a 100x80 window these are (8,8), (91,8), (8,71)
  // and (91,71).
  if (!dark(at(8, 8)) || !dark(at(w - 9, 8)) || !dark(at(8, h - 9)) || !dark(at(w - 9, h - 9))) return false;
  auto light = [](std::uint32_t p) { return red(p) > 0xb0 && green(p) > 0xb0 && blue(p) > 0xb0; };
  // More than 50 light pixels anywhere count as painted text.
  return std::count_if(now.pixels.begin(), now.pixels.end(), light) > 50;
}

bool shows_levels(const RgbImage& now, const RgbImage*) {
  // The bars are 3 px wide in the accent colour, 2 px tall at rest and up to
  // 36 px: a few of them (a dozen columns) 10 px or taller.
  auto accent = [](std::uint32_t p) { return red(p) < 0x60 && green(p) > 0x60 && blue(p) > 0x60; };
  int tall_columns = 0;
  for (int x = 0; x < now.width; ++x) {
    int column = 0;
    // Counts accent pixels anywhere in column x; they need not be contiguous.
    for (int y = 0; y < now.height; ++y) column += accent(now.pixels[static_cast<std::size_t>(y) * now.width + x]);
    tall_columns += column >= 10;
  }
  // At least 12 columns holding 10 or more accent pixels each.
  return tall_columns >= 12;
}

Result<void> screenshot_when(const std::string& window, const std::filesystem::path& png,
                             const std::function<bool(const RgbImage& now, const RgbImage* before)>& shows,
                             const std::string& what, std::chrono::seconds guard) {
  // The .xwd file sits beside the PNG, so the directory must exist before xwd writes into it.
  std::filesystem::create_directories(png.parent_path());
  const std::string xwd = png.string() + ".xwd";
  auto shown = wait_for_picture(window, xwd, shows, what, guard);
  if (shown) {
    auto converted = run_shell("ffmpeg -loglevel error -y -i " + shell_quoted(xwd) + " " + shell_quoted(png.string()));
    // A successful wait can still fail here; ffmpeg's output becomes the error.
    if (converted.code != 0) shown = fail("ffmpeg: " + converted.output);
  }
  // Removed on success and on failure alike.
  std::filesystem::remove(xwd);
  return shown;
}

Result<void> screenshot(const std::string& window, const std::filesystem::path& png) {
  // A predicate that is always true takes the first readable dump.
  return screenshot_when(
      window, png, [](const RgbImage&, const RgbImage*) { return true; }, "a picture");
}

}  // namespace murmo::testing
