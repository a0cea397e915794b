// The program's pages in the real shell under Xvfb (tests/support/bin/page_host):
// window sizes with and without a window manager, keys as WebKitGTK reports them.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/notification_server.h"
#include "support/png_picture.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/x_desktop.h"

namespace murmo::platform {
namespace {

using testing::ChildProcess;
using testing::mapped_window;
using testing::WindowManager;

// Fields stay -1 for any line xwininfo did not print, since field() returns -1 when its label is
// missing.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The X window's place and size as the X server has it.
std::optional<Geometry> x_geometry(const std::string& window_id) {
  // "-root" reads the root window, whose size is the screen's; any other id is an X window id
  // passed to -id.
  auto info = testing::run_to_end(window_id == "-root" ? std::vector<std::string>{"xwininfo", "-root"}
                                                       : std::vector<std::string>{"xwininfo", "-id", window_id});
  // A failing xwininfo, such as for a window already gone, gives nullopt rather than a Geometry of
  // -1s.
  if (info.code != 0) return std::nullopt;
  // Finds "<name>:" followed by blanks and an optionally negative integer. For example, "  Width:
  // 640" gives 640, and a missing label gives -1.
  auto field = [&](const char* name) -> int {
    std::smatch m;
    if (!std::regex_search(info.output, m, std::regex(std::string(name) + ":\\s+(-?\\d+)"))) return -1;
    return std::stoi(m[1]);
  };
  return Geometry{field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// The ofstream is a temporary, so it is flushed and closed before the path is returned and the
// host reads the whole file; each call overwrites fixture.json in `dir`.
std::filesystem::path write_fixture(const std::filesystem::path& dir, const nlohmann::json& fixture) {
  auto path = dir / "fixture.json";
  std::ofstream(path) << fixture.dump();
  return path;
}

// The page host's command line: the fixture and the driver scripts after the helpers.
std::vector<std::string> page_host(const std::filesystem::path& dir, const nlohmann::json& fixture,
                                   const std::vector<std::string>& drivers) {
  // lib.js always comes first among the drivers, and the named scripts follow in the given order,
  // each taken from tests/support/pages.
  std::vector<std::string> argv{testing::test_bin("page_host"), "--fixture", write_fixture(dir, fixture).string()};
  argv.insert(argv.end(), {"--driver", testing::source_path("tests/support/pages/lib.js")});
  for (const auto& d : drivers) argv.insert(argv.end(), {"--driver", testing::source_path("tests/support/pages/" + d)});
  return argv;
}

// The test runs twice, without and then with openbox. Each window's size as its page reports it
// and as the X server has it must equal the fixed size, and the window must lie vertically on the
// screen.
TEST(PageWindowsDesktop, NonResizableWindowsKeepTheirInnerSize) {
  REQUIRE_DESKTOP();
  struct Case {
    const char* label;
    const char* title;
    int width, height;
  } windows[] = {{"main", "Murmo", 640, 720}, {"toast", "Murmo toast", 380, 96}};
  // A null account keeps the user signed out. A toast lasting 600000 ms, which is ten minutes,
  // stays up for the whole test. "windows" creates the toast window and "show" shows it.
  nlohmann::json fixture = {
      // The main window is shown by its page, as at a first start.
      {"replies",
       {{"get_account", {{"ok", nullptr}}},
        {"get_latest_toast",
         {{"ok",
           {{"id", 1},
            {"level", "info"},
            {"title", "Transcription ready"},
            {"body", "A body long enough to wrap onto a second line and then some more words after that one."},
            {"duration_ms", 600000}}}}}}},
      {"windows", {"toast"}},
      {"show", {"toast"}},
  };
  for (bool with_wm : {false, true}) {
    SCOPED_TRACE(with_wm ? "under openbox" : "without a window manager");
    // Separate directory names keep the two runs from sharing data.
    auto dir = testing::fresh_test_dir(with_wm ? "page-sizes-wm" : "page-sizes");
    std::optional<WindowManager> wm;
    if (with_wm) {
      // The window manager starts before the host so that it manages the windows from the moment
      // they are mapped; an empty start_error means it started.
      wm.emplace();
      ASSERT_EQ(wm->start_error(), "");
    }
    // XDG_DATA_HOME points into the test directory so the host's data stays per run.
    ChildProcess host(page_host(dir, fixture, {"size_probe.js"}), {{"XDG_DATA_HOME", (dir / "data").string()}});
    ASSERT_GT(host.pid(), 0);
    auto screen = x_geometry("-root");
    ASSERT_TRUE(screen.has_value());

    // Each page's own view of its window once laid out, in whichever order they come.
    std::map<std::string, nlohmann::json> reports;
    // Collects one report per window. A missing line ends the loop early, and the ASSERT below
    // then names the label that never reported.
    while (reports.size() < std::size(windows)) {
      auto line = host.wait_for_line([](const std::string& l) { return l.starts_with("REPORT "); });
      if (!line) break;
      // "REPORT main {...}" leaves "main {...}" after the 7 characters of "REPORT ". The label
      // runs up to the first space and the JSON follows it.
      auto rest = line->substr(7);
      reports[rest.substr(0, rest.find(' '))] = nlohmann::json::parse(rest.substr(rest.find(' ') + 1));
    }
    for (const Case& w : windows) {
      SCOPED_TRACE(w.label);
      // The map holds at most one entry per label, so a later report of the same window replaces
      // the earlier one.
      ASSERT_EQ(reports.count(w.label), 1u) << "the page did not report";
      const auto& report = reports[w.label];
      EXPECT_EQ(report.value("width", 0), w.width) << report;
      EXPECT_EQ(report.value("height", 0), w.height) << report;

      // An empty id means no window with this exact title is mapped.
      const auto id = mapped_window(w.title);
      ASSERT_FALSE(id.empty()) << "not mapped";
      auto g = x_geometry(id);
      ASSERT_TRUE(g.has_value());
      EXPECT_EQ(g->width, w.width);
      EXPECT_EQ(g->height, w.height);
      // With a 768-pixel-high screen, the 720-pixel main window passes only at y from 0 to 48.
      EXPECT_GE(g->y, 0);
      EXPECT_LE(g->y + g->height, screen->height) << "the bottom edge is off the screen";
    }
    // Nothing resized the pages after they reported.
    for (const auto& l : host.lines()) EXPECT_EQ(l.find("\"why\":\"resize\""), std::string::npos) << l;
    // An exit status of 0 after SIGTERM is required, so the host must treat SIGTERM as a clean
    // shutdown.
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
  }
}

// The path is relative to the source tree; nlohmann::json::parse throws on a file that is missing
// or malformed.
nlohmann::json read_json(const std::string& rel) {
  std::ifstream in(testing::source_path(rel));
  return nlohmann::json::parse(in);
}

// "REPORT <label> <json>" of the given window.
std::optional<nlohmann::json> next_report(ChildProcess& host, const std::string& label) {
  // The trailing space keeps one label from matching another label that starts with it.
  const std::string prefix = "REPORT " + label + " ";
  auto line = host.wait_for_line([&](const std::string& l) { return l.starts_with(prefix); });
  if (!line) return std::nullopt;
  return nlohmann::json::parse(line->substr(prefix.size()));
}

// xdotool key sends to whichever window has the keyboard; the result is true only on exit status
// 0.
bool press(const std::string& keys) {
  return testing::run_to_end({"xdotool", "key", keys}).code == 0;
}

// The page tests replay these recorded events; here the engine must still send them.
TEST(PageWindowsDesktop, KeyEventsAreTheRecordedWebKitEvents) {
  REQUIRE_DESKTOP();
  // Each key sequence in the recording maps to the list of events the page must report for it.
  auto recorded = read_json("ui/test/webkit-key-events.json")["sequences"];
  auto dir = testing::fresh_test_dir("page-keys");
  ChildProcess host(page_host(dir, {{"replies", {{"get_account", {{"ok", nullptr}}}}}}, {"key_log.js"}),
                    {{"XDG_DATA_HOME", (dir / "data").string()}});
  // Keys are sent only after the page says it is ready, so no press reaches a page that is not
  // listening yet.
  auto ready = next_report(host, "main");
  ASSERT_TRUE(ready.has_value());
  ASSERT_EQ(ready->value("ready", false), true) << *ready;
  // For each sequence, exactly as many reports are read as were recorded. An extra event would be
  // read as the first event of the next sequence and fail there.
  for (const auto& [keys, events] : recorded.items()) {
    SCOPED_TRACE(keys);
    ASSERT_TRUE(press(keys));
    nlohmann::json seen = nlohmann::json::array();
    while (seen.size() < events.size()) {
      auto event = next_report(host, "main");
      ASSERT_TRUE(event.has_value()) << "after " << seen;
      seen.push_back(*event);
    }
    EXPECT_EQ(seen, events);
  }
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

// The account and settings come from the shared page fixtures; update_settings answers with those
// settings unchanged, and check_for_update reports no update.
nlohmann::json signed_in_replies() {
  auto shared = read_json("ui/test/fixtures.json");
  return {{"get_account", {{"ok", shared["account"]}}},
          {"get_settings", {{"ok", shared["settings"]}}},
          {"update_settings", {{"ok", shared["settings"]}}},
          {"check_for_update",
           {{"ok",
             {{"current_version", "1.0.1"},
              {"available", false},
              {"latest_version", nullptr},
              {"download_url", nullptr}}}}}};
}

TEST(PageWindowsDesktop, ChordCaptureRecordsTheSuperKey) {
  REQUIRE_DESKTOP();
  auto dir = testing::fresh_test_dir("page-chord");
  // A signed-in fixture that shows the main window, where hotkey_capture.js starts capturing.
  nlohmann::json fixture = {{"replies", signed_in_replies()}, {"show", {"main"}}};
  ChildProcess host(page_host(dir, fixture, {"hotkey_capture.js"}), {{"XDG_DATA_HOME", (dir / "data").string()}});
  auto capturing = next_report(host, "main");
  ASSERT_TRUE(capturing.has_value());
  // Keys are pressed only once the page reports that it is capturing.
  ASSERT_EQ(capturing->value("capturing", false), true) << *capturing;
  // A lone Super press is a modifier: capturing goes on.
  ASSERT_TRUE(press("super"));
  // The chord is complete only with a non-modifier key; the page reports it with Super and the
  // key's code.
  ASSERT_TRUE(press("super+k"));
  auto captured = next_report(host, "main");
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(*captured, nlohmann::json::parse(R"({"captured":true,"alert":null})"));
  std::vector<std::string> calls;
  // Only these two calls are kept, in the order the host printed them, so the check also requires
  // validation before saving.
  for (const auto& l : host.lines())
    if (l.starts_with("CALL main validate_hotkey") || l.starts_with("CALL main update_settings")) calls.push_back(l);
  EXPECT_EQ(calls, (std::vector<std::string>{R"(CALL main validate_hotkey {"chord":"Super+KeyK"})",
                                             R"(CALL main update_settings {"patch":{"record_hotkey":"Super+KeyK"}})"}));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

TEST(PageWindowsDesktop, SuperEnterCopiesInTheReviewWindow) {
  REQUIRE_DESKTOP();
  auto dir = testing::fresh_test_dir("page-review");
  // Signed in, so the main window stays hidden and the review window has the keyboard.
  auto replies = signed_in_replies();
  // The text the review page must show, and later put on the clipboard.
  replies["get_latest_transcript"] = {{"ok", "dictated in WebKit"}};
  nlohmann::json fixture = {{"replies", replies}, {"windows", {"review"}}, {"show", {"review"}}};
  ChildProcess host(page_host(dir, fixture, {"review_copy.js"}), {{"XDG_DATA_HOME", (dir / "data").string()}});
  auto ready = next_report(host, "review");
  ASSERT_TRUE(ready.has_value());
  // Super+Return is pressed only once the page shows the transcript.
  ASSERT_EQ(ready->value("text", ""), "dictated in WebKit") << *ready;
  ASSERT_TRUE(press("super+Return"));
  auto copied = next_report(host, "review");
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->value("copied", false), true) << *copied;
  // The clipboard is read back through xclip, outside the shell, after the page has reported the
  // copy.
  auto clipboard = testing::run_to_end({"xclip", "-selection", "clipboard", "-o"});
  EXPECT_EQ(clipboard.output, "dictated in WebKit\n");
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait(), 0);
}

// The shared account with some of its records changed (null removes one).

// Presses `keys` in the window `id` once it has the keyboard.
bool press_in(const std::string& id, const std::string& keys) {
  // windowfocus --sync waits until the window has the keyboard; if it fails, && skips the key
  // press and false is returned.
  return testing::run_to_end({"xdotool", "windowfocus", "--sync", id}).code == 0 && press(keys);
}

// A page's notifications reach the desktop's notification server, and its
// message dialogs answer with the button the user chose, from any window.
TEST(PageWindowsDesktop, PagesNotifyAndAskThroughTheShell) {
  REQUIRE_DESKTOP();
  // The same checks run from the main window and from the review window.
  for (const char* window : {"main", "review"}) {
    SCOPED_TRACE(window);
    // Both host runs of one window share this directory.
    auto dir = testing::fresh_test_dir("page-services");
    {
      // Without a notification server the page hears why.
      nlohmann::json fixture = {{"args", {{"window", window}}}, {"show", {window}}};
      // Only windows other than main are listed under "windows", as in every fixture here.
      if (std::string(window) != "main") fixture["windows"] = {window};
      ChildProcess host(page_host(dir, fixture, {"shell_services.js"}), {{"XDG_DATA_HOME", (dir / "data").string()}});
      auto notified = next_report(host, window);
      ASSERT_TRUE(notified.has_value());
      // The failure reaches the page as an error message with this prefix, not as a crash.
      EXPECT_TRUE((*notified)["notify"].value("err", "").starts_with("notification not shown: ")) << *notified;
      host.signal(SIGTERM);
      host.wait();
    }
    // owned() is false when another process already holds the notification bus name, and the test
    // stops there.
    testing::NotificationServer server;
    ASSERT_TRUE(server.owned()) << "org.freedesktop.Notifications is taken on the test bus";
    nlohmann::json fixture = {{"args", {{"window", window}}}, {"show", {window}}};
    if (std::string(window) != "main") fixture["windows"] = {window};
    ChildProcess host(page_host(dir, fixture, {"shell_services.js"}), {{"XDG_DATA_HOME", (dir / "data").string()}});

    auto notified = next_report(host, window);
    ASSERT_TRUE(notified.has_value());
    // A shown notification answers the page with ok and a null value.
    EXPECT_EQ((*notified)["notify"], nlohmann::json({{"ok", nullptr}})) << *notified;
    auto notice = server.wait_for(0);
    ASSERT_TRUE(notice.has_value()) << "no notification reached the server";
    EXPECT_EQ(notice->summary, "Transcript saved");
    EXPECT_EQ(notice->body, std::string("from the ") + window + " window");
    // The app name, and a timeout of -1, are what the shell sends to the server whichever window
    // asked.
    EXPECT_EQ(notice->app_name, "Murmo");
    EXPECT_EQ(notice->timeout, -1);

    // "_Yes" is the question's button under Alt+Y.
    const std::string question = mapped_window("Murmo question");
    ASSERT_FALSE(question.empty()) << "the question dialog was not shown";
    // The dialog gets the keyboard before the press, since it may not have it.
    ASSERT_TRUE(press_in(question, "alt+y"));
    auto asked = next_report(host, window);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ((*asked)["question"], nlohmann::json({{"ok", "Yes"}})) << *asked;

    // Escape closes a dialog without a button: the way out of ok/cancel is "Cancel".
    const std::string confirm = mapped_window("Murmo confirm");
    ASSERT_FALSE(confirm.empty()) << "the confirm dialog was not shown";
    // Escape closes the dialog without pressing a button.
    ASSERT_TRUE(press_in(confirm, "Escape"));
    auto confirmed = next_report(host, window);
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ((*confirmed)["confirm"], nlohmann::json({{"ok", "Cancel"}})) << *confirmed;
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
  }
}

// Each key of `over` changes one record of the shared account: null sets it to null, and an object
// is merged in with update, overwriting only the keys it names. For example,
// {"membership":{"role":"billing"}} changes the role and keeps the rest of membership.
nlohmann::json account(const nlohmann::json& over = nlohmann::json::object()) {
  auto a = read_json("ui/test/fixtures.json")["account"];
  for (const auto& [key, value] : over.items()) {
    if (value.is_null())
      a[key] = nullptr;
    else
      a[key].update(value);
  }
  return a;
}

// A desktop home whose web browser is a program that does nothing: the
// browser sign-in screen opens a link.
ChildProcess::Env quiet_browser(const std::filesystem::path& dir) {
  // The data and config directories come from the private XDG home that private_xdg_home builds
  // under `dir`.
  auto env = testing::private_xdg_home(dir / "home");
  const std::filesystem::path data = *env["XDG_DATA_HOME"], config = *env["XDG_CONFIG_HOME"];
  std::filesystem::create_directories(data / "applications");
  // The desktop entry runs `true` with the link, so opening an https link starts nothing visible.
  std::ofstream(data / "applications" / "murmo-quiet-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=quiet browser\nExec=true %u\nMimeType=x-scheme-handler/https;\n";
  // mimeapps.list makes that entry the default handler for https.
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=murmo-quiet-browser.desktop\n";
  return env;
}

// The microphone list as the window shows it, closed and open: drawn by the
// page in its colours (1 px `line2` edges; `bg3` closed, `bg2` open), the open
// list whole inside the window, on the current choice, and no <select> left.
void check_choice_list(const nlohmann::json& boxes, const std::filesystem::path& shots) {
  // The constants are compared with the pixel values BoxPixels::at returns for the screenshots.
  constexpr std::uint32_t kLine2 = 0x3a3733, kBg2 = 0x141415, kBg3 = 0x1b1b1d;
  ASSERT_TRUE(boxes.contains("microphone") && boxes.contains("list") && boxes.contains("chosen")) << boxes.dump();
  // A count missing from the report gives -1 and fails the check, just as a leftover <select>
  // does.
  EXPECT_EQ(boxes.value("selects", -1), 0) << "a <select> opens the engine's own pop-up";
  {
    SCOPED_TRACE("closed");
    testing::Picture picture = testing::load_png(shots / "settings.png");
    ASSERT_TRUE(picture) << "no picture";
    // The box is cut out of the closed-list screenshot with the page's own coordinates for the
    // control.
    const testing::BoxPixels control(picture, boxes["microphone"]);
    control.expect_edge(kLine2);
    // Inside the padding, clear of the text and the chevron.
    EXPECT_EQ(control.at(4, control.height / 2), kBg3) << "inside";
    EXPECT_EQ(control.at(control.width / 2, 3), kBg3) << "inside, near the top";
  }
  SCOPED_TRACE("open");
  const auto& list = boxes["list"];
  const auto& window = boxes["window"];
  // The list box must fit inside the window's box. With a window 720 high, a list at top 500 with
  // height 240 reaches 740 and fails.
  EXPECT_GE(list["top"].get<double>(), 0) << boxes.dump();
  EXPECT_LE(list["top"].get<double>() + list["height"].get<double>(), window["height"].get<double>())
      << "the list is cut at the window's bottom: " << boxes.dump();
  EXPECT_LE(list["left"].get<double>() + list["width"].get<double>(), window["width"].get<double>()) << boxes.dump();
  // "System default" must be the chosen entry, and the active one, when the list opens.
  EXPECT_EQ(boxes["chosen"].value("text", ""), "System default");
  EXPECT_EQ(boxes["chosen"].value("active", false), true) << "the list opens on the current choice";
  testing::Picture picture = testing::load_png(shots / "settings-microphone-open.png");
  ASSERT_TRUE(picture) << "no picture";
  const testing::BoxPixels open(picture, list);
  // The open list's edge has the same colour as the closed control's edge.
  open.expect_edge(kLine2);
  // y=2 at half width lies between the top edge and the first entry.
  EXPECT_EQ(open.at(open.width / 2, 2), kBg2) << "inside, above the first entry";
  // The current choice is the active entry, marked in `line2`.
  const testing::BoxPixels chosen(picture, boxes["chosen"]);
  EXPECT_EQ(chosen.at(4, chosen.height / 2), kLine2) << "the current choice";
}

// Works the microphone list with the real pointer and keys: a click opens it
// inside the page, with no pop-up window of the engine's; Escape closes it;
// Alt+Down, Down, Down and Enter save the USB microphone by its name.
void work_microphone_list(ChildProcess& host) {
  // The page's next report; an empty object when there is none.
  auto step = [&] { return next_report(host, "main").value_or(nlohmann::json::object()); };
  auto closed = step();
  ASSERT_EQ(closed.value("step", ""), "closed") << closed;
  // This snapshot is compared after the click, so any engine pop-up that appears makes the lists
  // differ.
  const auto before = testing::viewable_popups();
  // The coordinates below are relative to this window, since they come from the page's layout.
  const std::string main_window = mapped_window("Murmo");
  ASSERT_FALSE(main_window.empty());
  const auto& b = closed["microphone"];
  // The click goes to the centre of the control, rounded. For example, left 20 and width 300 give
  // x=170.
  const auto x = std::to_string(std::lround(b["left"].get<double>() + b["width"].get<double>() / 2)),
             y = std::to_string(std::lround(b["top"].get<double>() + b["height"].get<double>() / 2));
  // mousemove takes the click position relative to the window; button 1 is the left button.
  ASSERT_EQ(testing::run_to_end({"xdotool", "mousemove", "--window", main_window, x, y, "click", "1"}).code, 0);
  auto open = step();
  ASSERT_EQ(open.value("step", ""), "open") << open;
  EXPECT_EQ(testing::viewable_popups(), before) << "a pop-up window opened with the list";
  // Escape goes through press_in, which also gives the main window the keyboard for the keys
  // below.
  ASSERT_TRUE(press_in(main_window, "Escape"));
  auto escaped = step();
  ASSERT_EQ(escaped.value("step", ""), "escaped") << escaped;
  // Alt+Down opens the list, two Downs move from the current choice to the USB microphone, and
  // Return saves it.
  for (const char* key : {"alt+Down", "Down", "Down", "Return"}) ASSERT_TRUE(press(key));
  // The saved device is checked on the exact CALL line the host prints, by its name.
  auto saved = host.wait_for_line([](const std::string& l) { return l.starts_with("CALL main update_settings"); });
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, R"(CALL main update_settings {"patch":{"input_device":"USB Microphone"}})");
}

// The review window's footer in its 560 × 360 window: one line, the status not cut.
void check_review_footer(const nlohmann::json& boxes, const std::filesystem::path&) {
  ASSERT_TRUE(boxes.contains("footer") && boxes.contains("status") && boxes.contains("button")) << boxes.dump();
  // The footer is exactly as tall as its button, so nothing sits on a second line.
  EXPECT_EQ(boxes["footer"]["height"], boxes["button"]["height"]) << boxes.dump();
  // A status 22 pixels or taller is taken to have wrapped.
  EXPECT_LT(boxes["status"]["height"].get<double>(), 22) << "the status wraps: " << boxes.dump();
  EXPECT_EQ(boxes["status"]["cut"], false) << boxes.dump();
}

// Every screen through the real shell, as users see it: pictures in
// build/ui-screenshots-webkit, and every form control readable (4.5:1).
TEST(PageWindowsDesktop, EveryScreenInWebKitWithReadableControls) {
  REQUIRE_DESKTOP();
  // These build the reply shapes the fixtures use: {"err": text} and {"ok": value}.
  const auto err = [](const char* text) { return nlohmann::json{{"err", text}}; };
  const auto ok = [](nlohmann::json value) { return nlohmann::json{{"ok", std::move(value)}}; };
  // Signed-in replies with get_account answering the given account.
  auto signed_in = [&](const nlohmann::json& a) {
    auto r = signed_in_replies();
    r["get_account"] = ok(a);
    return r;
  };
  // The settings screen lists two input devices; the first one is the default.
  auto settings_replies = signed_in(account());
  settings_replies["list_input_devices"] = ok(nlohmann::json::parse(
      R"([{"name":"Built-in Audio Analog Stereo","is_default":true,"default_sample_rate":48000,"channels":2},
                                   {"name":"USB Microphone","is_default":false,"default_sample_rate":44100,"channels":1}])"));
  auto update_replies = signed_in(account());
  // An available update of 1.2.0 over 1.0.1, with its download link.
  update_replies["check_for_update"] = ok({{"current_version", "1.0.1"},
                                           {"available", true},
                                           {"latest_version", "1.2.0"},
                                           {"download_url", "https://murmo.example/dl"}});
  // Each toast has id 1 and lasts ten minutes, so it is still up when its picture is taken.
  auto toast = [&](const char* level, const char* title, const char* body) {
    auto r = signed_in_replies();
    r["get_latest_toast"] =
        ok({{"id", 1}, {"level", level}, {"title", title}, {"body", body}, {"duration_ms", 600000}});
    return r;
  };
  // A run is one screen flow. `window` defaults to main, and `check` and `drive` are optional and
  // null when absent.
  struct Run {
    const char* name;
    nlohmann::json replies;
    nlohmann::json args;
    const char* window = "main";
    // What the flow measured, checked against the window's picture.
    void (*check)(const nlohmann::json& boxes, const std::filesystem::path& shots) = nullptr;
    // Input the flow waits for, before its last report.
    void (*drive)(ChildProcess& host) = nullptr;
  } runs[] = {
      {"onboarding",
       {{"get_account", ok(nullptr)},
        {"login",
         {err("credentials do not match our records"),
          ok({{"kind", "two_factor_required"}, {"challenge", "ch-9"}, {"methods", {"recovery_code", "totp"}}})}},
        {"verify_two_factor", ok(account())},
        {"get_settings", signed_in_replies()["get_settings"]}},
       {{"flow", "onboarding"}}},
      {"security key",
       {{"get_account", ok(nullptr)},
        {"login", ok({{"kind", "two_factor_required"}, {"challenge", "c"}, {"methods", {"webauthn"}}})},
        {"register", err("email taken")},
        {"oauth_start",
         ok({{"authorization_url", "https://accounts.example/o/auth"}, {"flow_id", "f"}, {"expires_in", 600}})}},
       {{"flow", "security_key"}}},
      {"home free", signed_in(account()), {{"flow", "home"}, {"text", "Ready when you are,"}, {"shot", "home-free"}}},
      {"home pro",
       signed_in(account({{"plan", {{"on_pro", true}, {"tier", "pro"}, {"pro_renews_at", "2027-01-15T00:00:00Z"}}}})),
       {{"flow", "home"}, {"text", "Ready when you are,"}, {"shot", "home-pro"}}},
      {"home billing-only",
       signed_in(account({{"membership", {{"role", "billing"}}}})),
       {{"flow", "home"}, {"text", "billing-only"}, {"shot", "home-billing-only"}}},
      {"no team",
       signed_in(account({{"team", nullptr}})),
       {{"flow", "home"}, {"text", "Finish setup on the web"}, {"shot", "blocking-no-team"}}},
      {"deactivated",
       signed_in(account({{"membership", {{"status", "deactivated"}}}})),
       {{"flow", "home"}, {"text", "Access deactivated"}, {"shot", "blocking-deactivated"}}},
      {"home recording and menu", update_replies, {{"flow", "home_menu"}}},
      {"settings", settings_replies, {{"flow", "settings"}}, "main", check_choice_list, work_microphone_list},
      {"popover", signed_in_replies(), {{"flow", "popover"}}, "waveform"},
      {"review",
       [&] {
         // The review run's replies are built in a lambda that is called on the spot, so they fit
         // in the array.
         auto r = signed_in_replies();
         r["get_latest_transcript"] = ok("Meeting notes — ship the popover on Friday.");
         return r;
       }(),
       {{"flow", "review"}},
       "review",
       check_review_footer},
      {"toast success",
       toast("success", "Transcription ready", "12s captured · Free · 19 min remaining this month"),
       {{"flow", "toast"}, {"shot", "toast-success"}},
       "toast"},
      {"toast error",
       toast("error", "", "Upload failed: the service did not answer in time, twice in a row, so this body runs on."),
       {{"flow", "toast"}, {"shot", "toast-error"}},
       "toast"},
      {"toast info", toast("info", "", "Hotkey saved."), {{"flow", "toast"}, {"shot", "toast-info"}}, "toast"},
  };
  // All runs write their pictures into the same directory inside the build tree.
  const auto shots = std::filesystem::path(testing::source_path("build/ui-screenshots-webkit"));
  std::filesystem::create_directories(shots);
  for (auto& run : runs) {
    SCOPED_TRACE(run.name);
    auto dir = testing::fresh_test_dir("page-screens");
    // The page learns which window it is in through its arguments; this changes the runs entry in
    // place.
    run.args["window"] = run.window;
    nlohmann::json fixture = {{"replies", run.replies}, {"args", run.args}, {"show", {run.window}}};
    // Only windows other than main are listed under "windows".
    if (std::string(run.window) != "main") fixture["windows"] = {run.window};
    auto argv = page_host(dir, fixture, {"screens.js"});
    // --shots follows the drivers and tells the host where to write pictures.
    argv.insert(argv.end(), {"--shots", shots.string()});
    // quiet_browser gives the host an environment whose https links open a program that does
    // nothing, so flows that open a link start no real browser.
    ChildProcess host(argv, quiet_browser(dir));
    // A fatal failure inside drive() only returns from that helper. Comparing with the state
    // before the run ends the test only for a failure from this run, after the host has been
    // stopped.
    const bool failed_before = HasFatalFailure();
    if (run.drive) run.drive(host);
    if (HasFatalFailure() && !failed_before) {
      host.signal(SIGTERM);
      host.wait();
      return;
    }
    // The final report comes after any driven input; it lists the pictures, the low-contrast
    // controls and the measured boxes.
    auto done = next_report(host, run.window);
    ASSERT_TRUE(done.has_value()) << "the page did not report";
    ASSERT_FALSE(done->contains("error")) << (*done)["error"];
    EXPECT_FALSE((*done)["shots"].empty());
    // Each picture name in the report must exist as <name>.png in the pictures directory.
    for (const auto& shot : (*done)["shots"])
      EXPECT_TRUE(std::filesystem::exists(shots / (shot.get<std::string>() + ".png")));
    // An empty "low" list means every form control passed the 4.5:1 contrast check.
    EXPECT_TRUE((*done)["low"].empty()) << (*done)["low"].dump(2);
    // `check` gets the boxes measured by the page along with the pictures directory.
    if (run.check) run.check((*done)["boxes"], shots);
    // Each run's host must exit with status 0 on SIGTERM before the next run starts.
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
  }
}

}  // namespace
}  // namespace murmo::platform
