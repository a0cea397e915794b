#include "support/dictation_rig.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "support/command_output.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace murmo::testing {

using Clock = std::chrono::steady_clock;

// Starts from a private XDG home under dir/home and writes a settings.json whose only key is
// api_base_url. The config folder is created first because the ofstream makes no directories.
ChildProcess::Env program_home(const std::filesystem::path& dir, const std::string& service_url) {
  auto env = private_xdg_home(dir / "home");
  env["XDG_CURRENT_DESKTOP"] = std::nullopt;
  env["MURMO_LOG"] = "info,murmo_desktop_lib=debug";
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  const auto settings = std::filesystem::path(*env.at("XDG_CONFIG_HOME")) / "murmo";
  std::filesystem::create_directories(settings);
  std::ofstream(settings / "settings.json") << "{\"api_base_url\": \"" << service_url << "\"}\n";
  return env;
}

// Each helper is started and checked before the next one. On the first failure error_ is set and
// the constructor returns, leaving later members null and env_ empty, so callers must check
// start_error() first. The panel is made before the watcher's ownership is checked.
DictationRig::DictationRig(const std::string& name, const std::vector<std::string>& sentences,
                           const std::string& accounts_json)
    : dir_(fresh_test_dir(name)) {
  wm_ = std::make_unique<WindowManager>();
  if (!wm_->start_error().empty()) {
    error_ = wm_->start_error();
    return;
  }
  service_ = std::make_unique<DevService>(accounts_json, sentences);
  if (!service_->start_error().empty()) {
    error_ = service_->start_error();
    return;
  }
  watcher_ = std::make_unique<WatcherStandIn>();
  panel_ = std::make_unique<SniPanel>();
  if (!watcher_->owned()) {
    error_ = "another StatusNotifierWatcher owns the bus name";
    return;
  }
  mic_ = std::make_unique<Microphone>();
  if (!mic_->start_error().empty()) {
    error_ = mic_->start_error();
    return;
  }
  env_ = program_home(dir_, service_->base_url());
}

// The body runs before any member is destroyed, so a started program gets SIGTERM and is reaped
// first. Members then go in reverse order of declaration: mic_, tooltips_, panel_, watcher_,
// service_, wm_.
DictationRig::~DictationRig() {
  if (program_ && program_->pid() > 0) {
    program_->signal(SIGTERM);
    program_->wait();
  }
}

std::filesystem::path DictationRig::settings_file() const {
  return std::filesystem::path(*env_.at("XDG_CONFIG_HOME")) / "murmo" / "settings.json";
}

// lexically_normal folds the '..' without touching the file system.
std::string DictationRig::program_path() {
  return (std::filesystem::path(MURMO_TEST_BIN_DIR) / ".." / "murmo").lexically_normal().string();
}

std::filesystem::path DictationRig::use_stand_in_browser() {
  const auto opened = dir_ / "browser-opened.txt";
  const auto script = dir_ / "stand-in-browser";
  // The script appends its first argument, one per line, to the opened file. The path is
  // shell-quoted because it is written into the script's text.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >>" << shell_quoted(opened.string()) << "\n";
  // owner_all gives the owner read, write and execute, so the desktop entry can run the script.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::filesystem::path apps = std::filesystem::path(*env_.at("XDG_DATA_HOME")) / "applications";
  std::filesystem::create_directories(apps);
  std::ofstream(apps / "stand-in-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  // The list names the desktop entry as the handler for both http and https in the program's own
  // config home.
  std::ofstream(std::filesystem::path(*env_.at("XDG_CONFIG_HOME")) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
         "x-scheme-handler/https=stand-in-browser.desktop\n";
  return opened;
}

std::optional<std::string> DictationRig::wait_for_browser(const std::filesystem::path& opened) {
  std::string first;
  eventually([&] {
    auto text = base::files::read_file(opened);
    // Only text that holds a newline counts, so a line still being written is not taken. first
    // keeps the text up to that newline.
    if (!text || text->find('\n') == std::string::npos) return false;
    first = text->substr(0, text->find('\n'));
    return true;
  });
  // When the guard runs out, first stays empty and this gives nullopt.
  if (first.empty()) return std::nullopt;
  return first;
}

Result<void> DictationRig::start_program() {
  // Signed out: nothing of an earlier run in the session's keyring.
  run_shell("secret-tool clear user api_token");
  program_ = std::make_unique<ChildProcess>(std::vector<std::string>{program_path()}, env_);
  if (program_->pid() <= 0) return fail("the program did not start");
  // The program's output must hold a line containing "page loaded" before the tray is looked at.
  if (!program_->wait_for_line([](const std::string& l) { return l.find("page loaded") != std::string::npos; })) {
    return fail("the main window's page did not load");
  }
  // The tray item is kept for menu clicks and for the TooltipLog made on it below.
  auto item = watcher_->wait_for_item();
  if (!item) return fail("the program registered no tray icon");
  tray_item_ = *item;
  tooltips_ = std::make_unique<TooltipLog>(tray_item_);
  return {};
}

Result<void> DictationRig::start_signed_in(const std::string& email, const std::string& password) {
  if (auto started = start_program(); !started) return started;
  return sign_in_through_page(email, password);
}

int DictationRig::quit() {
  // Also gives -1 when no tray item was found. Otherwise it blocks until the program exits.
  if (!click_tray_menu("Quit")) return -1;
  return program_->wait();
}

bool DictationRig::click_tray_menu(const std::string& label) {
  if (tray_item_.empty()) return false;
  // Labels must match exactly; when two entries share a label, only the first is clicked.
  for (const auto& [text, id] : panel_->menu(tray_item_)) {
    if (text == label) {
      panel_->click_item(tray_item_, id);
      return true;
    }
  }
  return false;
}

Finished DictationRig::launch_again(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_to_end(argv, env_);
}

// Dumps the window on each poll and holds once two dumps in a row are identical and not empty.
// Because before starts empty, at least two dumps are taken.
bool DictationRig::wait_for_stable_window(const std::string& window) {
  std::string before;
  return eventually([&] {
    auto now = run_shell("xwd -silent -id " + window).output;
    bool same = !now.empty() && now == before;
    before = std::move(now);
    return same;
  });
}

bool DictationRig::wait_for_last_email(const std::string& email) {
  return eventually([&] {
    auto text = base::files::read_file(settings_file());
    // Matches the literal text "last_email": "<email>" with one space after the colon, so the
    // settings must be written in that form.
    return text && text->find("\"last_email\": \"" + email + "\"") != std::string::npos;
  });
}

Result<void> DictationRig::open_sign_in_form() {
  eventually([&] {
    // main_window_ ends as the last visible program window titled Murmo. It stays set for the
    // later steps.
    for (const auto& w : visible_windows(program_->pid())) {
      if (w.title == "Murmo") main_window_ = w.id;
    }
    return !main_window_.empty();
  });
  if (main_window_.empty()) return fail("no main window titled Murmo");
  // The window is activated and left to settle before Tab moves the focus to the welcome screen's
  // button and Return presses it.
  run_shell("xdotool windowactivate --sync " + main_window_);
  wait_for_stable_window(main_window_);
  press_keys("Tab");
  press_keys("Return");
  wait_for_stable_window(main_window_);
  return {};
}

Result<void> DictationRig::sign_in_through_page(const std::string& email, const std::string& password) {
  if (auto form = open_sign_in_form(); !form) return form;
  // The e-mail field has the focus.
  run_shell("xdotool type --delay 30 " + shell_quoted(email));
  press_keys("Tab");
  run_shell("xdotool type --delay 30 " + shell_quoted(password));
  press_keys("Return");
  if (!wait_for_last_email(email)) return fail("the page's sign-in did not finish (no last_email in the settings)");
  // The same dump file is used by step_main_page and is overwritten on each step.
  const std::string xwd = (dir_ / "main-step.xwd").string();
  // Waits, for at most 30 seconds, until the page after sign-in has settled, before any key for
  // the next step is pressed.
  if (auto up = wait_for_picture(main_window_, xwd, shows_a_settled_page, "the start-at-login step",
                                 std::chrono::seconds(30));
      !up)
    return up;
  // Start at login left off: past its box to Next.
  if (auto s = step_main_page("Tab Tab Return", "the chord step"); !s) return s;
  // The chord as it is: past the chord button to Finish setup.
  return step_main_page("Tab Tab Return", "the home screen");
}

Result<void> DictationRig::start_browser_sign_in() {
  // Past the password field and "Create account" (the focus is in the e-mail field).
  return step_main_page("Tab Tab Tab Return", "the browser sign-in's panel");
}

Result<void> DictationRig::cancel_browser_sign_in() {
  return step_main_page("Tab Return", "the sign-in form after Cancel");
}

Result<void> DictationRig::step_main_page(const std::string& keys, const std::string& step) {
  const std::string xwd = (dir_ / "main-step.xwd").string();
  // The picture taken before the keys is what every later dump is compared with, so it must come
  // before press_keys.
  auto start = dump_window(main_window_, xwd);
  if (!start) return fail("xwd could not read the main window");
  press_keys(keys);
  // Another screen changes a good part of the window; a focus ring does not.
  return wait_for_picture(
      main_window_, xwd,
      [&](const RgbImage& now, const RgbImage* before) {
        return differing_share(now, *start) > 0.02 && shows_a_settled_page(now, before);
      },
      step, std::chrono::seconds(30));
}

Result<void> DictationRig::screenshot_main(const std::filesystem::path& png) {
  // Takes the first visible window titled Murmo, where open_sign_in_form keeps the last.
  for (const auto& w : visible_windows(program_->pid())) {
    if (w.title == "Murmo") return screenshot_when(w.id, png, shows_a_settled_page, "its page");
  }
  return fail("the main window is not shown");
}

Result<std::string> DictationRig::review_text(const TextSink& sink) {
  XWindow review;
  for (const auto& w : visible_windows(program_->pid())) {
    // rfind at position 0 can only match at the start, so this is a prefix test on the title; the
    // last matching window wins.
    if (w.title.rfind("Murmo — review", 0) == 0) review = w;
  }
  if (review.id.empty()) return fail("the review window is not shown");
  // A marker first, so that what comes back is the page's copy.
  const std::string marker = "(nothing copied from the review page)";
  run_shell("printf %s " + shell_quoted(marker) + " | xclip -i -selection clipboard >/dev/null");
  if (!eventually([&] { return clipboard_text() == marker; })) return fail("xclip could not take the clipboard");
  // Clicks the window's centre to put the focus in the page's text before select-all and copy. For
  // an 800 by 600 window that is 400, 300.
  run_shell("xdotool mousemove --window " + review.id + " " + std::to_string(review.width / 2) + " " +
            std::to_string(review.height / 2) + " click 1");
  press_keys("ctrl+a ctrl+c");
  std::string text;
  bool copied = eventually([&] {
    text = clipboard_text();
    return text != marker;
  });
  // The focus is handed back to the sink's top-level before a failed copy is reported, so the sink
  // has it whichever way this ends.
  const std::string sink_top = toplevel_of(sink.window());
  run_shell("xdotool windowactivate --sync " + sink_top);
  eventually([&] { return focused_toplevel() == sink_top; });
  if (!copied) return fail("nothing was copied from the review page");
  return text;
}

Result<Take> DictationRig::dictate(const std::vector<std::int16_t>& samples, const TextSink& sink,
                                   const std::filesystem::path& shots) {
  Take take;
  const std::string sink_top = toplevel_of(sink.window());
  // A lost focus does not fail the take. It only records the moment and which top-level had the
  // focus instead.
  auto check_focus = [&](const char* when) {
    std::string now = focused_toplevel();
    if (now != sink_top) take.focus_lost.push_back(std::string(when) + ": " + now);
  };
  // start is the tooltip log's length before the first press; the take's tooltips are the titles
  // from that index on.
  const std::size_t start = tooltips_->titles().size();
  check_focus("before the first press");
  auto pressed = Clock::now();
  if (!press_keys("ctrl+shift+semicolon")) return fail("xdotool could not press the chord");
  if (!tooltips_->wait_for("Murmo — recording", start)) return fail("the chord did not start a recording");
  // Milliseconds, as a double, from just before the first chord to the recording tooltip.
  take.press_to_recording_ms = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
  const std::size_t recording = tooltips_->titles().size();

  XWindow popover;
  // The popover is recognised only by its size, 520 by 64. After ten seconds without it the take
  // goes on.
  eventually(
      [&] {
        for (const auto& w : visible_windows(program_->pid())) {
          if (w.width == 520 && w.height == 64) popover = w;
        }
        return !popover.id.empty();
      },
      std::chrono::seconds(10));
  check_focus("while recording");

  // The popover's picture is taken while the speech plays, once its bars show it.
  Result<void> played;
  // The speech plays on its own thread so the popover can be captured while it sounds. played is
  // written only there and is read after join.
  std::thread speaker([&] { played = mic_->play(samples); });
  if (popover.id.empty()) {
    take.popover_missing = "no popover was shown while recording";
  } else if (!shots.empty()) {
    // The limit is whole seconds: 40000 samples give 40000 / 16000 = 2, plus 10, so 12 seconds.
    const auto speech = std::chrono::seconds(samples.size() / 16000 + 10);
    // A failed screenshot is kept in popover_missing instead of failing the take.
    if (auto shot = screenshot_when(popover.id, shots / "popover.png", shows_levels, "levels", speech))
      take.popover_png = shots / "popover.png";
    else
      take.popover_missing = shot.error().message();
  }
  speaker.join();
  // A playback failure ends the take with that error, and the popover outcome is dropped with it.
  if (!played) return std::unexpected(played.error());
  check_focus("after speaking");
  auto stopped = Clock::now();
  if (!press_keys("ctrl+shift+semicolon")) return fail("xdotool could not press the chord");
  // Waits up to 120 seconds for idle; stop_to_idle_ms is measured whether or not idle came.
  bool idle = tooltips_->wait_for("Murmo — idle", recording, std::chrono::seconds(120));
  take.stop_to_idle_ms = std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
  check_focus("back in idle");
  auto all = tooltips_->titles();
  // Copies the titles from start to the end; with start 3 and six titles, that is the last three.
  take.tooltips.assign(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
  if (!idle) {
    std::string seen;
    // Joins the take's titles with ", ", so two titles read "A, B" in the error.
    for (const auto& t : take.tooltips) seen += (seen.empty() ? "" : ", ") + t;
    return fail("the recording did not come back to idle (tray: " + seen + ")");
  }

  XWindow review;
  // The review window is found by the same title prefix as in review_text, within ten seconds.
  eventually(
      [&] {
        for (const auto& w : visible_windows(program_->pid())) {
          if (w.title.rfind("Murmo — review", 0) == 0) review = w;
        }
        return !review.id.empty();
      },
      std::chrono::seconds(10));
  take.review_title = review.title;
  if (review.id.empty()) {
    take.review_missing = "no review window after the transcription";
  } else if (!shots.empty()) {
    // As with the popover, a failed screenshot is recorded rather than returned.
    if (auto shot = screenshot_when(review.id, shots / "review.png", shows_a_settled_page, "its page"))
      take.review_png = shots / "review.png";
    else
      take.review_missing = shot.error().message();
  }
  check_focus("with the review window up");
  return take;
}

}  // namespace murmo::testing
