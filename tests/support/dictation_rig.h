// The whole program on the road a user takes, for the end-to-end test and the
// headless `make run`: openbox, the local stand-in service, a panel's tray
// watcher, the program in a home of its own, its main window driven with the
// keyboard, the chord pressed with xdotool and speech played through the
// virtual microphone of scripts/test-env. Test threads only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "support/child_process.h"
#include "support/dev_service.h"
#include "support/microphone.h"
#include "support/screenshots.h"
#include "support/sni_panel.h"
#include "support/sni_watcher.h"
#include "support/text_sink.h"
#include "support/tooltip_log.h"
#include "support/x_desktop.h"

namespace murmo::testing {

// The program's environment for a run under the rig's session: a home of its
// own below `dir` (made afresh), debug logs, and settings that point it at the
// service at `service_url`.
ChildProcess::Env program_home(const std::filesystem::path& dir, const std::string& service_url);

struct Take {
  std::vector<std::string> tooltips;    // tray titles from the first press to the return to idle
  std::vector<std::string> focus_lost;  // where the text client was not focused: what had the focus
  // Saved once the popover's bars showed the speech and once the review page
  // was painted; empty with the reason in *_missing otherwise.
  std::filesystem::path popover_png, review_png;
  std::string popover_missing, review_missing;
  std::string review_title;
  double press_to_recording_ms = 0;  // from the first press to the tray saying "recording"
  double stop_to_idle_ms = 0;        // from the second press to the tray back at "idle"
};

class DictationRig {
 public:
  // Empty `sentences`: the service's general model.
  DictationRig(const std::string& name, const std::vector<std::string>& sentences,
               const std::string& accounts_json = default_accounts_json());
  ~DictationRig();
  DictationRig(const DictationRig&) = delete;
  DictationRig& operator=(const DictationRig&) = delete;

  // Empty when openbox, the service, the watcher and the microphone are up.
  const std::string& start_error() const { return error_; }
  DevService& service() { return *service_; }
  // The tray icon's tooltips since the program started (after start_program).
  const TooltipLog& tray() const { return *tooltips_; }
  // Clicks the tray menu's entry labelled `label`; false when there is none.
  bool click_tray_menu(const std::string& label);
  Microphone& microphone() { return *mic_; }
  const std::filesystem::path& dir() const { return dir_; }
  // The program's environment: its own XDG folders, its settings on the service.
  const ChildProcess::Env& env() const { return env_; }
  std::filesystem::path settings_file() const;
  static std::string program_path();

  // A stand-in browser becomes the default for web addresses in the program's
  // home (before start_program); it only appends each address it is given to
  // the returned file, one a line.
  std::filesystem::path use_stand_in_browser();
  // The first address the stand-in browser was given, once it was.
  std::optional<std::string> wait_for_browser(const std::filesystem::path& opened);
  // Starts the program signed out (any stored token removed); waits for its
  // page and its tray icon.
  Result<void> start_program();
  // Both of the above, as a user who has just signed in on the page.
  Result<void> start_signed_in(const std::string& email, const std::string& password);
  ChildProcess& program() { return *program_; }
  // Quit from the tray menu: the program's exit code, -1 when the menu has no Quit.
  int quit();
  // Runs the program once more with `args` (a second launch) to its end.
  Finished launch_again(const std::vector<std::string>& args);

  // The onboarding page's welcome screen left with its one button, as a user
  // would with the keyboard; the sign-in form is then up.
  Result<void> open_sign_in_form();
  // Then the e-mail, the password, Return, and the two set-up steps that
  // follow (start at login left off, the chord kept) with the keyboard. Done
  // once the sign-in recorded the e-mail and the home screen is up.
  Result<void> sign_in_through_page(const std::string& email, const std::string& password);
  // On the sign-in form: "Continue with Google" with the keyboard. Done once
  // the page shows its panel for the browser sign-in.
  Result<void> start_browser_sign_in();
  // In that panel: its Cancel button with the keyboard (the only control
  // there). Done once the sign-in form is back.
  Result<void> cancel_browser_sign_in();
  // Waits until the settings file records `email` as the last one signed in.
  bool wait_for_last_email(const std::string& email);
  // The main window, saved as a PNG file once its page is painted and settled.
  Result<void> screenshot_main(const std::filesystem::path& png);
  // The text the review window's page holds, read back as a user would: a
  // click into its text, select all, copy, and the clipboard. The focus goes
  // back to `sink` after.
  Result<std::string> review_text(const TextSink& sink);

  // One dictation into the focused `sink`: chord, wait for recording, the
  // samples through the microphone, chord, wait for idle. Screenshots go to
  // `shots` (none when it is empty).
  Result<Take> dictate(const std::vector<std::int16_t>& samples, const TextSink& sink,
                       const std::filesystem::path& shots);

 private:
  bool wait_for_stable_window(const std::string& window);
  // Presses `keys` in the main window and waits until its page shows
  // something else and settles; `step` names it in the error.
  Result<void> step_main_page(const std::string& keys, const std::string& step);
  std::string main_window_;
  std::filesystem::path dir_;
  std::unique_ptr<WindowManager> wm_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<WatcherStandIn> watcher_;
  std::unique_ptr<SniPanel> panel_;
  std::string tray_item_;
  std::unique_ptr<TooltipLog> tooltips_;
  std::unique_ptr<Microphone> mic_;
  std::unique_ptr<ChildProcess> program_;
  ChildProcess::Env env_;
  std::string error_;
};

}  // namespace murmo::testing
