/*
 * Decodes an xwd dump into 0xRRGGBB pixels. read_xwd reads big-endian header fields at fixed
 * offsets and accepts only version 7, format 2 (ZPixmap), with 24 or 32 bits per pixel. It skips
 * the header and color map, then builds each pixel from its bytes and scales it through the
 * header's red, green and blue masks with channel(). Input that is too short or in another form
 * gives nullopt.
 */
#include "support/xwd_image.h"

#include <bit>

namespace murmo::testing {
namespace {

std::uint32_t be32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  // Header fields are big-endian: bytes 00 00 01 00 give 256.
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

std::uint32_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // A zero mask contributes 0 to that channel.
  if (mask == 0) return 0;
  // The masked field is scaled to 0..255: for mask 0xF800, shift is 11 and max is 31, so a field
  // of 31 gives 255 and 16 gives 16*255/31 = 131.
  int shift = std::countr_zero(mask);
  std::uint32_t max = mask >> shift;
  return ((pixel & mask) >> shift) * 255 / max;
}

}  // namespace

std::optional<RgbImage> read_xwd(const std::string& b) {
  if (b.size() < 100) return std::nullopt;
  const std::uint32_t header_size = be32(b, 0), version = be32(b, 4), format = be32(b, 8);
  const std::uint32_t width = be32(b, 16), height = be32(b, 20), byte_order = be32(b, 28);
  const std::uint32_t bits_per_pixel = be32(b, 44), bytes_per_line = be32(b, 48);
  const std::uint32_t red = be32(b, 56), green = be32(b, 60), blue = be32(b, 64), ncolors = be32(b, 76);
  if (version != 7 || format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24)) return std::nullopt;
  // Pixel data starts after the header and ncolors color-map entries of 12 bytes each.
  const std::size_t data = header_size + static_cast<std::size_t>(ncolors) * 12;
  // Requires bytes_per_line * height bytes of pixel data after the color map.
  if (b.size() < data + static_cast<std::size_t>(bytes_per_line) * height) return std::nullopt;
  RgbImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.reserve(static_cast<std::size_t>(width) * height);
  const std::size_t step = bits_per_pixel / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = data + static_cast<std::size_t>(y) * bytes_per_line + x * step;
      std::uint32_t pixel = 0;
      for (std::size_t i = 0; i < step; ++i) {
        auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
        // With byte_order 0 the first byte is least significant, otherwise most: for 24 bits,
        // bytes 11 22 33 give 0x332211 or 0x112233.
        pixel |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (step - 1 - i));  // 0: LSBFirst
      }
      image.pixels.push_back((channel(pixel, red) << 16) | (channel(pixel, green) << 8) | channel(pixel, blue));
    }
  }
  return image;
}

}  // namespace murmo::testing
