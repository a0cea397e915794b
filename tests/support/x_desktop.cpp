/*
 * Gives desktop tests answers about the X session by running command-line tools (xprop, xwininfo,
 * xdotool, xclip) to the end and parsing their text. The helpers cover which windows a process
 * shows and where, the window with keyboard focus and its top level, the clipboard, open pop-ups
 * and key presses. Failures mostly turn into empty results rather than errors. WindowManager runs
 * openbox and counts it as started only after both its start-up echo and its check window appear.
 * On destruction it stops openbox and waits for that window to go.
 */
#include "support/x_desktop.h"

#include <signal.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "support/command_output.h"
#include "support/eventually.h"

namespace murmo::testing {

namespace {

// Whether the check window the root names exists. The property itself stays
// on the root when its manager ends; the window goes with the manager.
bool manager_checks_in() {
  // xprop prints the property as "... window id # <id>"; the id after the marker is handed to
  // xwininfo, which exits non-zero when no such window exists. A root without the property yields
  // false.
  const std::string named = run_to_end({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).output;
  const std::string marker = "window id # ";
  const auto at = named.find(marker);
  if (at == std::string::npos) return false;
  const std::string id = trimmed(named.substr(at + marker.size()));
  return !id.empty() && run_to_end({"xwininfo", "-id", id}).code == 0;
}

}  // namespace

std::vector<XWindow> visible_windows(pid_t pid, const ChildProcess::Env& env) {
  std::vector<XWindow> out;
  auto found = run_to_end({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, env);
  std::istringstream ids(found.output);
  for (std::string id; ids >> id;) {
    // Output lines that are not all digits are skipped, so only decimal window ids are queried
    // further.
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    XWindow w;
    w.id = id;
    w.title = trimmed(run_to_end({"xdotool", "getwindowname", id}, env).output);
    // --shell prints KEY=value lines; X, Y, WIDTH and HEIGHT fill the window, other keys are
    // ignored, and a missing key leaves 0.
    std::istringstream geo(run_to_end({"xdotool", "getwindowgeometry", "--shell", id}, env).output);
    for (std::string line; std::getline(geo, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      // atoi gives 0 for a value that is not a number.
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") w.x = value;
      if (key == "Y") w.y = value;
      if (key == "WIDTH") w.width = value;
      if (key == "HEIGHT") w.height = value;
    }
    out.push_back(w);
  }
  return out;
}

std::string mapped_window(const std::string& title) {
  // The title is wrapped in ^ and $ so only a full-name match counts, and --sync makes xdotool
  // wait until one is visible.
  auto found = run_to_end({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
  if (found.code != 0) return {};
  // With several matches only the first id is returned.
  return found.output.substr(0, found.output.find('\n'));
}

std::string toplevel_of(const std::string& window) {
  std::string current = window;
  // Walks up the parent chain at most 16 levels, stopping early when the parent is the root.
  for (int depth = 0; depth < 16 && !current.empty(); ++depth) {
    auto tree = run_shell("xwininfo -tree -id " + current).output;
    auto root_at = tree.find("Root window id: ");
    auto parent_at = tree.find("Parent window id: ");
    if (root_at == std::string::npos || parent_at == std::string::npos) return current;
    // 16 and 18 are the lengths of the two markers; each id runs from there to the next space.
    std::string root = tree.substr(root_at + 16, tree.find(' ', root_at + 16) - root_at - 16);
    std::string parent = tree.substr(parent_at + 18, tree.find(' ', parent_at + 18) - parent_at - 18);
    // Base 0 lets stoul read xwininfo's hex ids, so a top level found this way comes back in
    // decimal, the form xdotool prints.
    if (parent == root) return std::to_string(std::stoul(current, nullptr, 0));
    current = parent;
  }
  // When 16 levels pass without reaching the root, the last id reached is returned as it stands.
  return current;
}

std::string focused_toplevel() {
  std::string focus = trimmed(run_shell("xdotool getwindowfocus -f").output);
  // Output that is not a decimal id, such as an error message, gives "".
  if (focus.empty() || focus.find_first_not_of("0123456789") != std::string::npos) return "";
  return toplevel_of(focus);
}

// Exactly the selection's bytes: the line reader of run_to_end() would add a newline.
std::string clipboard_text() {
  return command_output("xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null");
}

bool press_keys(const std::string& keys) {
  return run_shell("xdotool key --clearmodifiers " + keys).code == 0;
}

std::set<std::string> viewable_popups() {
  std::set<std::string> found;
  // In the children listing each child line starts with indentation and a hex id; header lines do
  // not match.
  static const std::regex id_at_start(R"(^\s+(0x[0-9a-fA-F]+)\s)");
  std::istringstream lines(run_to_end({"xwininfo", "-root", "-children"}).output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, id_at_start)) continue;
    // Each child is queried on its own, and only those both override-redirect and viewable are
    // kept, stored as their whole listing line.
    const auto info = run_to_end({"xwininfo", "-id", m[1]}).output;
    if (info.find("Override Redirect State: yes") != std::string::npos &&
        info.find("Map State: IsViewable") != std::string::npos)
      found.insert(line);
  }
  return found;
}

WindowManager::WindowManager() {
  // openbox runs its start-up command once it has taken over the screen.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"openbox", "--sm-disable", "--startup", "echo murmo-wm-ready"});
  // A pid of zero or less means the process never started.
  if (process_->pid() <= 0) {
    error_ = "openbox could not be started";
    return;
  }
  // The echo shows openbox ran its start-up command; eventually then polls until the root's check
  // window really exists.
  if (!process_->wait_for_line([](const std::string& l) { return l == "murmo-wm-ready"; }) ||
      !eventually(manager_checks_in)) {
    error_ = "openbox did not take over the display";
  }
}

WindowManager::~WindowManager() {
  // When openbox never started there is nothing to stop or wait for.
  if (process_->pid() <= 0) return;
  process_->signal(SIGTERM);
  process_->wait();
  // Its check window goes with the manager.
  (void)eventually([] { return !manager_checks_in(); });
}

}  // namespace murmo::testing
