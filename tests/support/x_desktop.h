// The X desktop as a user sees it, for desktop tests: the visible windows of
// a process, the keyboard focus, the clipboard, key presses, and a window
// manager (openbox) for as long as an object lives. Test threads.
#pragma once

#include <sys/types.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace murmo::testing {

struct XWindow {
  std::string id;  // decimal, as xdotool prints it
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
};

// The mapped top-level windows of process `pid`, as the X server sees them
// (the session's display unless `env` names another).
std::vector<XWindow> visible_windows(pid_t pid, const ChildProcess::Env& env = {});
// Waits until a window of exactly that title is mapped (xdotool waits for
// it); its id, or "" when xdotool gave up.
std::string mapped_window(const std::string& title);
// The top-level window that holds the keyboard focus, or "".
std::string focused_toplevel();
// The top-level window that `window` belongs to.
std::string toplevel_of(const std::string& window);
// The clipboard's text, exactly its bytes.
std::string clipboard_text();
// xdotool key names, as in "ctrl+shift+semicolon".
bool press_keys(const std::string& keys);
// The viewable override-redirect windows on the screen (pop-ups such as a
// toolkit's menu), each as xwininfo lists it.
std::set<std::string> viewable_popups();

// openbox on the session's display, stopped with this object; the next test
// starts without a manager.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  // Empty once openbox has taken over the display.
  const std::string& start_error() const { return error_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string error_;
};

}  // namespace murmo::testing
