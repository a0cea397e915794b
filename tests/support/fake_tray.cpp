/*
 * Builds FakeTray objects after validating the spec and keeps them by id. Each tray shares the
 * host's refuse_images_ flag, so fail_images also reaches trays already built. A tray stores only
 * the image and tooltip set on it and reports the spec's values until one is set. The host and
 * each tray guard their own state with their own mutex.
 */
#include "support/fake_tray.h"

namespace murmo::testing {

Result<void> FakeTray::set_image(platform::TrayImage image) {
  // The flag is atomic and read before the lock is taken; a refusal keeps the old image and does
  // not count as a change.
  if (refuse_images_ && refuse_images_->load()) return fail("fake tray image failure");
  std::lock_guard lock(mutex_);
  image_ = std::move(image);
  ++image_changes_;
  return {};
}

Result<void> FakeTray::set_tooltip(std::optional<std::string> tooltip) {
  std::lock_guard lock(mutex_);
  tooltip_ = std::move(tooltip);
  return {};
}

platform::TrayImage FakeTray::image() const {
  std::lock_guard lock(mutex_);
  // Falls back to the spec's image until a set_image succeeds.
  return image_.value_or(spec.image);
}

std::optional<std::string> FakeTray::tooltip() const {
  std::lock_guard lock(mutex_);
  // A tooltip set to nullopt counts as unset, so the spec's tooltip shows again.
  return tooltip_.has_value() ? tooltip_ : spec.tooltip;
}

int FakeTray::image_changes() const {
  std::lock_guard lock(mutex_);
  return image_changes_;
}

Result<std::shared_ptr<platform::TrayIcon>> FakeTrayHost::build(platform::TrayIconSpec spec,
                                                                platform::TrayMenuHandler on_menu,
                                                                platform::TrayIconHandler on_icon) {
  // Validation runs first, so an invalid spec gets its validation error even while fail_build is
  // on and is not counted in builds().
  if (auto valid = platform::validate_tray_spec(spec); !valid) return std::unexpected(valid.error());
  std::lock_guard lock(mutex_);
  if (fail_build_) return fail("fake tray build failure");
  // A taken id fails without replacing the existing tray.
  if (trays_.count(spec.id)) return std::unexpected(platform::tray_id_taken(spec.id));
  ++builds_;
  // The id is copied before spec is moved into the tray.
  std::string id = spec.id;
  auto tray = std::make_shared<FakeTray>(std::move(spec), std::move(on_menu), std::move(on_icon), refuse_images_);
  trays_.emplace(id, tray);
  return std::shared_ptr<platform::TrayIcon>(tray);
}

std::shared_ptr<platform::TrayIcon> FakeTrayHost::tray_by_id(std::string_view id) {
  return tray(id);
}

bool FakeTrayHost::remove_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return false;
  // Only the host forgets the tray: holders of the shared_ptr keep it alive, and the id can be
  // built again.
  trays_.erase(it);
  return true;
}

bool FakeTrayHost::has_notification_area() {
  std::lock_guard lock(mutex_);
  return notification_area_;
}

void FakeTrayHost::set_notification_area(bool present) {
  std::lock_guard lock(mutex_);
  notification_area_ = present;
}

std::shared_ptr<FakeTray> FakeTrayHost::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

int FakeTrayHost::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

void FakeTrayHost::fail_build(bool on) {
  std::lock_guard lock(mutex_);
  fail_build_ = on;
}

void FakeTrayHost::fail_images(bool on) {
  refuse_images_->store(on);
}

}  // namespace murmo::testing
