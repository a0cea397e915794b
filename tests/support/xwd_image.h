// Reads the window dumps that xwd writes (ZPixmap, 24 or 32 bits per pixel)
// into RGB pixels, so desktop tests can look at what a window shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmo::testing {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, rows top to bottom
};

std::optional<RgbImage> read_xwd(const std::string& bytes);

}  // namespace murmo::testing
