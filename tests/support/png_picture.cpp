/*
 * Reads a PNG through gdk-pixbuf into a Picture whose copies share one pixbuf and gives pixel
 * colours by coordinate, while BoxPixels reads the same picture relative to a page-measured box
 * whose JSON corners are rounded to whole pixels.
 */
#include "support/png_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>

namespace murmo::testing {

// The deleter unrefs the adopted pixbuf once the last copy of the Picture is gone.
Picture::Picture(GdkPixbuf* adopted) : pixbuf_(adopted, [](GdkPixbuf* p) { g_object_unref(p); }) {}

std::uint32_t Picture::at(int x, int y) const {
  GdkPixbuf* p = pixbuf_.get();
  if (!p || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(p) || y >= gdk_pixbuf_get_height(p)) return 0xff000000;
  // Rows may be padded, so the row step is the rowstride; any alpha byte is ignored.
  const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
  return (std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2];
}

Picture load_png(const std::filesystem::path& png) {
  GError* err = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &err);
  if (!pixbuf) {
    ADD_FAILURE() << png << ": " << (err ? err->message : "no picture");
    if (err) g_error_free(err);
    return Picture();
  }
  return Picture(pixbuf);
}

namespace {
int whole(const nlohmann::json& box, const char* key) {
  // A missing key counts as 0; 12.5 rounds to 13.
  return static_cast<int>(std::lround(box.value(key, 0.0)));
}
}  // namespace

BoxPixels::BoxPixels(const Picture& p, const nlohmann::json& box)
    : picture(p),
      left(whole(box, "left")),
      top(whole(box, "top")),
      width(whole(box, "width")),
      height(whole(box, "height")) {}

void BoxPixels::expect_edge(std::uint32_t colour) const {
  EXPECT_EQ(at(0, height / 2), colour) << "left edge";
  EXPECT_EQ(at(width - 1, height / 2), colour) << "right edge";
  EXPECT_EQ(at(width / 2, 0), colour) << "top edge";
  EXPECT_EQ(at(width / 2, height - 1), colour) << "bottom edge";
}

}  // namespace murmo::testing
