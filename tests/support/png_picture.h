// A PNG file's pixels, for desktop tests that check what a window's picture
// shows at the places its page measured. Test threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

typedef struct _GdkPixbuf GdkPixbuf;

namespace murmo::testing {

// A loaded picture; false when the file could not be read.
class Picture {
 public:
  Picture() = default;
  explicit Picture(GdkPixbuf* adopted);
  explicit operator bool() const { return pixbuf_ != nullptr; }
  // The colour at (x, y) as 0xRRGGBB; 0xff000000 off the picture.
  std::uint32_t at(int x, int y) const;

 private:
  std::shared_ptr<GdkPixbuf> pixbuf_;
};

// Loads `png`; an empty picture, and a test failure saying why, when it cannot.
Picture load_png(const std::filesystem::path& png);

// A box a page measured ({left, top, width, height} in CSS pixels, which are
// the picture's at scale 1), rounded to whole pixels.
struct BoxPixels {
  BoxPixels(const Picture& picture, const nlohmann::json& box);
  // The colour at (x, y) from the box's top left corner.
  std::uint32_t at(int x, int y) const { return picture.at(left + x, top + y); }
  // Expects the middle of each of the four 1 px edges in `colour`.
  void expect_edge(std::uint32_t colour) const;

  const Picture& picture;
  int left, top, width, height;
};

}  // namespace murmo::testing
