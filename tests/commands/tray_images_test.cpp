/*
 * Checks that each compiled tray image equals its PNG file from the icons directory, decoded at
 * test time by GdkPixbuf, in width, height and RGBA bytes alike.
 */
#include "commands/tray_images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "commands/tray_images_source.h"

namespace murmo::commands {
namespace {

// The PNG file as GdkPixbuf reads it: straight RGBA rows, top to bottom.
platform::TrayImage read_png(const std::string& file) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), &error);
  // On a read failure the failure is recorded and an empty image is returned, so the comparison in
  // the test fails as well.
  if (pixbuf == nullptr) {
    ADD_FAILURE() << file << ": " << error->message;
    g_error_free(error);
    return {};
  }
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  platform::TrayImage out;
  out.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  out.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  // Rows may be padded, so each row is copied from its rowstride offset, taking only width × 4
  // bytes. This assumes four channels, which the alpha check above expects.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    out.rgba.insert(out.rgba.end(), pixels + y * stride, pixels + y * stride + out.width * 4);
  }
  // The pixel bytes belong to the pixbuf, so they are copied out before it is released.
  g_object_unref(pixbuf);
  return out;
}

TEST(TrayImages, AreTheirPngFilesDecodedAtBuildTime) {
  struct Case {
    const char* file;
    const platform::TrayImage& (*image)();
  } cases[] = {
      {"tray-idle.png", &tray_images::idle},
      {"tray-recording.png", &tray_images::recording},
      {"tray-working.png", &tray_images::working},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const platform::TrayImage& compiled = c.image();
    EXPECT_EQ(compiled.width, 32u);
    EXPECT_EQ(compiled.height, 32u);
    EXPECT_EQ(compiled, read_png(std::string(MURMO_ICONS_DIR) + "/" + c.file));
  }
}

}  // namespace
}  // namespace murmo::commands
