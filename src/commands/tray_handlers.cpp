/*
 * Turns tray input into actions and recorder states into tray looks. Clicks bring the main window
 * forward, and menu ids quit, pause or resume the recorder through its looked-up channel, show the
 * main window, or open the dashboard URL. tray_tooltip and tray_image map each recorder state to a
 * label and one of three images, and show_state_in_tray applies both to the tray found by kTrayId.
 */
#include "commands/tray_handlers.h"

#include "api/client.h"
#include "base/build_config.h"
#include "commands/tray_images.h"

namespace murmo::commands {

using platform::MouseButton;
using platform::MouseButtonState;
using platform::TrayIconEvent;
using recorder::RecorderState;

void handle_tray_click(platform::Shell& shell, const TrayIconEvent& event) {
  // Only the release of a left click counts, so one click acts once instead of on both press and
  // release.
  if (event.kind != TrayIconEvent::Kind::Click || event.button != MouseButton::Left ||
      event.button_state != MouseButtonState::Up) {
    return;
  }
  // Unlike the "settings" item, a click also unminimises the window.
  if (auto main = shell.get_window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
  (void)shell.emit("tray-clicked", "null");
}

void handle_tray_menu_event(platform::Shell& shell, const platform::MenuEvent& event, const RecorderLookup& recorder) {
  // Does nothing when the lookup is empty or gives no channel; a failed send is dropped.
  auto send = [&](recorder::RecorderEvent e) {
    if (!recorder) return;
    if (auto sender = recorder(shell)) (void)sender->send(std::move(e));
  };
  if (event.id == "quit") {
    // Exit code 0 whatever the recorder is doing.
    shell.exit(0);
  } else if (event.id == "pause") {
    send(recorder::RecorderEvent::Pause{});
  } else if (event.id == "resume") {
    send(recorder::RecorderEvent::Resume{});
  } else if (event.id == "settings") {
    // Only forward: a minimised window stays minimised.
    if (auto main = shell.get_window("main")) {
      (void)main->show();
      (void)main->set_focus();
    }
  } else if (event.id == "dashboard") {
    (void)shell.open_url(dashboard_url());
  }
}

std::string dashboard_url() {
  // The origin comes from the build configuration, with "/dashboard" joined on by the API client.
  return api::endpoint_url(base::build::kServiceOrigin, "/dashboard");
}

std::string_view tray_tooltip(RecorderState state) {
  switch (state) {
    case RecorderState::Idle:
      return "Murmo \u2014 idle";
    case RecorderState::Armed:
    // Armed shares the recording tooltip, just as it shares the recording image below.
    case RecorderState::Recording:
      return "Murmo \u2014 recording";
    case RecorderState::Encoding:
      return "Murmo \u2014 encoding";
    case RecorderState::Uploading:
      return "Murmo \u2014 transcribing";
    case RecorderState::Injecting:
      return "Murmo \u2014 typing";
    case RecorderState::Paused:
      return "Murmo \u2014 paused";
  }
  // Reached only by a value outside the enumerators.
  return "Murmo";
}

const platform::TrayImage& tray_image(RecorderState state) {
  switch (state) {
    case RecorderState::Armed:
    case RecorderState::Recording:
      return tray_images::recording();
    case RecorderState::Encoding:
    case RecorderState::Uploading:
    case RecorderState::Injecting:
      return tray_images::working();
    case RecorderState::Idle:
    case RecorderState::Paused:
      // Idle and Paused leave the switch and share the idle image with out-of-range values.
      break;
  }
  return tray_images::idle();
}

void show_state_in_tray(platform::Shell& shell, RecorderState state) {
  auto host = shell.tray_host();
  // No host or no tray under kTrayId means there is nothing to update.
  if (!host) return;
  auto tray = host->tray_by_id(kTrayId);
  if (!tray) return;
  (void)tray->set_image(tray_image(state));
  (void)tray->set_tooltip(std::string(tray_tooltip(state)));
}

}  // namespace murmo::commands
