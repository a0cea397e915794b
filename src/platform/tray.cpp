/*
 * Checks a tray spec or image before a host builds or updates a tray, and forms the error for a
 * taken id. validate_tray_spec runs the image check and then checks the menu item ids.
 */
#include "platform/tray.h"

#include <fmt/format.h>

#include <set>

namespace murmo::platform {

Result<void> validate_tray_image(const TrayImage& image) {
  // Width is widened to size_t before multiplying. For example, a 16×16 image needs exactly 1024
  // bytes.
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return fail("tray image is malformed");
  return {};
}

Error tray_id_taken(std::string_view id) {
  return Error(fmt::format("a tray with id `{}` exists", id));
}

Result<void> validate_tray_spec(const TrayIconSpec& spec) {
  if (spec.id.empty()) return fail("tray id is empty");
  if (auto image = validate_tray_image(spec.image); !image) return image;
  std::set<std::string_view> ids;
  for (const TrayMenuEntry& entry : spec.menu.entries) {
    const auto* item = std::get_if<TrayMenuItem>(&entry);
    // Separators carry no id and are skipped.
    if (item == nullptr) continue;
    if (item->id.empty()) return fail(fmt::format("menu item `{}` has no id", item->text));
    // The set holds views into `spec`, which outlives this loop.
    if (!ids.insert(item->id).second) return fail(fmt::format("menu item id `{}` is used twice", item->id));
  }
  return {};
}

}  // namespace murmo::platform
