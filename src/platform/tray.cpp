#include "platform/tray.h"

#include <set>

#include <fmt/format.h>

namespace murmo::platform {

Result<void> validate_tray_spec(const TrayIconSpec& spec) {
  if (spec.id.empty()) return fail("tray id is empty");
  if (spec.image.width == 0 || spec.image.height == 0 ||
      spec.image.rgba.size() != std::size_t{spec.image.width} * spec.image.height * 4) {
    return fail("tray image is malformed");
  }
  std::set<std::string_view> ids;
  for (const TrayMenuEntry& entry : spec.menu.entries) {
    const auto* item = std::get_if<TrayMenuItem>(&entry);
    if (item == nullptr) continue;
    if (item->id.empty()) return fail(fmt::format("menu item `{}` has no id", item->text));
    if (!ids.insert(item->id).second) return fail(fmt::format("menu item id `{}` is used twice", item->id));
  }
  return {};
}

}  // namespace murmo::platform
