// The program's own pages in the real shell, with scripted native replies, so
// desktop tests see them in WebKitGTK as users do. Runs until SIGTERM.
//   page_host --fixture FILE [--driver FILE]... [--shots DIR]
// The fixture is JSON: "replies" maps a command to {"ok": value} or {"err": text}
// (a list is answered in turn, its last entry repeating; other commands answer
// null), "windows" lists auxiliary windows to create ("review", "toast",
// "waveform"), "show" lists windows shown at start (the main window is otherwise
// shown by its page). Every program command is printed as
// "CALL <label> <command> <args>". The driver files, joined into one module
// script, are loaded into every page after the pages' own; it may call:
//   __args                   the fixture's "args"
//   __report {results}       printed as "REPORT <label> <json>"
//   __shot {name}            the calling window's picture into DIR/<name>.png
//   __emit {event, payload}  a native event to every page
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/assets.h"
#include "app/config.h"
#include "base/log.h"
#include "commands/windows.h"
#include "platform/shell.h"
#include "support/child_process.h"

namespace {

using namespace murmo;
using platform::CommandCall;

// As the program creates its auxiliary windows, with titles of their own for
// the pictures to find the frameless two by.
std::map<std::string, platform::WindowConfig> auxiliary_windows() {
  platform::WindowConfig waveform = commands::popover_window_config();
  waveform.title = "Murmo waveform";
  platform::WindowConfig toast = commands::toast_window_config();
  toast.title = "Murmo toast";
  return {{waveform.label, waveform}, {"review", commands::review_window_config()}, {toast.label, toast}};
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void print_line(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Host {
  nlohmann::json replies = nlohmann::json::object();
  std::mutex replies_mutex;
  std::string driver;
  std::string shots;
  std::map<std::string, std::string> titles;  // label → window title
  nlohmann::json args;                        // the fixture's "args", for the driver

  nlohmann::json next_reply(const std::string& cmd) {
    std::lock_guard lock(replies_mutex);
    if (!replies.contains(cmd)) return nullptr;
    auto& reply = replies[cmd];
    if (!reply.is_array()) return reply;
    if (reply.empty()) return nullptr;
    nlohmann::json first = reply.front();
    if (reply.size() > 1) reply.erase(reply.begin());
    return first;
  }

  // xwd reads the window from the screen; ffmpeg turns the dump into a PNG.
  std::string shot(const std::string& label, const std::string& name) {
    if (shots.empty()) return "no folder for pictures (--shots)";
    auto title = titles.find(label);
    if (title == titles.end()) return "no title for window " + label;
    const std::string xwd = shots + "/" + name + ".xwd", png = shots + "/" + name + ".png";
    // By id: xwd's own name match misses titles beyond Latin-1.
    auto found = testing::run_to_end({"xdotool", "search", "--onlyvisible", "--name", "^" + title->second + "$"});
    if (found.code != 0) return "no visible window titled " + title->second;
    auto dumped =
        testing::run_to_end({"xwd", "-silent", "-id", found.output.substr(0, found.output.find('\n')), "-out", xwd});
    if (dumped.code != 0) return "xwd: " + dumped.output;
    auto converted = testing::run_to_end({"ffmpeg", "-loglevel", "error", "-y", "-i", xwd, png});
    std::remove(xwd.c_str());
    if (converted.code != 0) return "ffmpeg: " + converted.output;
    return {};
  }

  bool handle(CommandCall& call) {
    const std::string& name = call.name();
    if (name == "__report") {
      print_line("REPORT " + call.window_label() + " " + call.args().value("results", nlohmann::json()).dump());
      call.resolve_null();
    } else if (name == "__shot") {
      const std::string shot_name = call.args().value("name", std::string("shot"));
      // Off the main thread: the window keeps drawing while it is read.
      std::thread([this, call, shot_name] {
        auto failed = shot(call.window_label(), shot_name);
        if (failed.empty()) {
          print_line("SHOT " + shot_name);
          call.resolve_null();
        } else {
          call.reject(failed);
        }
      }).detach();
    } else if (name == "__args") {
      call.resolve_json(args);
    } else if (name == "__emit") {
      auto event = call.string_arg("event");
      if (!event) {
        call.reject(event.error().message());
        return true;
      }
      (void)call.shell().emit(*event, call.args().value("payload", nlohmann::json()).dump());
      call.resolve_null();
    } else {
      print_line("CALL " + call.window_label() + " " + name + " " + call.args().dump());
      auto reply = next_reply(name);
      if (reply.is_object() && reply.contains("err"))
        call.reject(reply["err"].get<std::string>());
      else if (reply.is_object() && reply.contains("ok"))
        call.resolve_json(reply["ok"]);
      else
        call.resolve_json(nullptr);
    }
    return true;
  }
};

Host host;

}  // namespace

int main(int argc, char** argv) {
  base::log::init_from_env();
  std::string fixture_path;
  std::vector<std::string> driver_paths;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--fixture") == 0)
      fixture_path = argv[++i];
    else if (std::strcmp(argv[i], "--driver") == 0)
      driver_paths.push_back(argv[++i]);
    else if (std::strcmp(argv[i], "--shots") == 0)
      host.shots = argv[++i];
  }
  nlohmann::json fixture = nlohmann::json::object();
  if (!fixture_path.empty()) fixture = nlohmann::json::parse(read_text(fixture_path), nullptr, false);
  if (fixture.is_discarded() || !fixture.is_object()) {
    std::fprintf(stderr, "page_host: the fixture %s is not a JSON object\n", fixture_path.c_str());
    return 2;
  }
  if (fixture.contains("replies")) host.replies = fixture["replies"];
  host.args = fixture.value("args", nlohmann::json());
  for (const auto& path : driver_paths) host.driver += read_text(path) + "\n";
  std::set<std::string> shown;
  for (const auto& label : fixture.value("show", nlohmann::json::array())) shown.insert(label.get<std::string>());

  app::AppContext context = app::build_app_context(app::PageAssets::embedded());
  auto config = app::shell_config(context);
  config.identifier = "app.murmo.pagehost";
  for (auto& w : config.windows) {
    if (shown.count(w.label)) w.visible = true;
    host.titles[w.label] = w.title.value_or(w.label);
  }
  std::vector<platform::WindowConfig> extra;
  auto aux = auxiliary_windows();
  for (const auto& label : fixture.value("windows", nlohmann::json::array())) {
    auto it = aux.find(label.get<std::string>());
    if (it == aux.end()) continue;
    it->second.visible = shown.count(it->first) > 0;
    host.titles[it->first] = *it->second.title;
    extra.push_back(it->second);
  }
  // The driver runs after the pages' own module script.
  auto assets = config.asset;
  config.asset = [assets](std::string_view key) -> std::optional<std::string> {
    if (key == "/__driver.js" && !host.driver.empty()) return host.driver;
    auto file = assets(key);
    if (file && key == "/index.html" && !host.driver.empty()) {
      auto at = file->find("</head>");
      if (at != std::string::npos) file->insert(at, "<script type=\"module\" src=\"/__driver.js\"></script>\n");
    }
    return file;
  };

  platform::ShellHooks hooks;
  hooks.commands = [](CommandCall& call) { return host.handle(call); };
  hooks.setup = [extra](platform::Shell& shell) -> Result<void> {
    for (const auto& w : extra)
      if (auto made = shell.create_window(w); !made) return std::unexpected(made.error());
    return {};
  };
  auto code = platform::run_shell(std::move(config), std::move(hooks), std::vector<std::string>(argv, argv + argc));
  if (!code) {
    std::fprintf(stderr, "page_host: %s\n", code.error().chain().c_str());
    return 101;
  }
  return *code;
}
