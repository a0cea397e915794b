// A notification area without a desktop, for unit tests of the tray logic: keeps
// what was built and every image and tooltip set, and lets a test click the icon
// or choose a menu item. Any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace murmo::testing {

class FakeTray : public platform::TrayIcon {
 public:
  // While `refuse_images` holds, set_image fails and keeps the image.
  FakeTray(platform::TrayIconSpec spec, platform::TrayMenuHandler on_menu, platform::TrayIconHandler on_icon,
           std::shared_ptr<const std::atomic<bool>> refuse_images = nullptr)
      : spec(std::move(spec)),
        on_menu(std::move(on_menu)),
        on_icon(std::move(on_icon)),
        refuse_images_(std::move(refuse_images)) {}

  const std::string& id() const override { return spec.id; }
  Result<void> set_image(platform::TrayImage image) override;
  Result<void> set_tooltip(std::optional<std::string> tooltip) override;

  platform::TrayImage image() const;
  std::optional<std::string> tooltip() const;
  int image_changes() const;

  void click(platform::TrayIconEvent event) const { on_icon(event); }
  void choose(const std::string& item_id) const { on_menu(platform::MenuEvent{item_id}); }

  const platform::TrayIconSpec spec;
  const platform::TrayMenuHandler on_menu;
  const platform::TrayIconHandler on_icon;

 private:
  std::shared_ptr<const std::atomic<bool>> refuse_images_;
  mutable std::mutex mutex_;
  std::optional<platform::TrayImage> image_;
  std::optional<std::string> tooltip_;
  int image_changes_ = 0;
};

class FakeTrayHost : public platform::TrayHost {
 public:
  Result<std::shared_ptr<platform::TrayIcon>> build(platform::TrayIconSpec spec, platform::TrayMenuHandler on_menu,
                                                    platform::TrayIconHandler on_icon) override;
  std::shared_ptr<platform::TrayIcon> tray_by_id(std::string_view id) override;
  bool remove_tray(std::string_view id) override;
  bool has_notification_area() override;

  std::shared_ptr<FakeTray> tray(std::string_view id) const;
  int builds() const;
  void fail_build(bool on);
  // The trays of this host refuse new images.
  void fail_images(bool on);
  // A desktop without a notification area (with one by default).
  void set_notification_area(bool present);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeTray>, std::less<>> trays_;
  int builds_ = 0;
  bool fail_build_ = false;
  std::shared_ptr<std::atomic<bool>> refuse_images_ = std::make_shared<std::atomic<bool>>(false);
  bool notification_area_ = true;
};

}  // namespace murmo::testing
