/*
 * Starts an Xvfb server with one 3200x1080 screen and uses RandR monitors to split it into a left
 * monitor and a primary monitor at (1920, 0). The constructor goes step by step: launch the
 * server, read its display number, connect, take its first output, add both monitors, then read
 * them back. Any failure stops at that step with error_ set and display_ left empty, so a
 * non-empty display() means every step succeeded. The connection stays open because the monitors
 * last only as long as it does.
 */
#include "support/two_screens.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace murmo::testing {

namespace {

// Xvfb's one output: GTK counts only monitors that carry an output, so the
// primary gets it and the left one is a monitor of the server alone.
bool add_monitor(Display* d, const char* name, int x, int y, int w, int h, bool primary, RROutput output) {
  // Room for one output is allocated only when an output is given; the left monitor gets none.
  XRRMonitorInfo* m = XRRAllocateMonitor(d, output != None ? 1 : 0);
  if (m == nullptr) return false;
  m->name = XInternAtom(d, name, False);
  m->primary = primary;
  m->x = x;
  m->y = y;
  m->width = w;
  m->height = h;
  // About 96 dots per inch.
  m->mwidth = w * 254 / 960;
  m->mheight = h * 254 / 960;
  if (output != None) m->outputs[0] = output;
  XRRSetMonitor(d, DefaultRootWindow(d), m);
  // Frees the single monitor allocated above once the server has been sent it.
  XRRFreeMonitors(m);
  return true;
}

}  // namespace

TwoScreens::TwoScreens() {
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "3200x1080x24", "-nolisten", "tcp"});
  if (server_->pid() <= 0) {
    error_ = "Xvfb did not start";
    return;
  }
  // With -displayfd 1 Xvfb writes its display number to stdout, so the first non-empty line, e.g.
  // "3", becomes ":3".
  auto number = server_->wait_for_line([](const std::string& l) { return !l.empty(); });
  if (!number) {
    error_ = "Xvfb did not say its display";
    return;
  }
  const std::string name = ":" + *number;
  connection_ = XOpenDisplay(name.c_str());
  if (connection_ == nullptr) {
    error_ = "cannot open " + name;
    return;
  }
  XRRScreenResources* res = XRRGetScreenResources(connection_, DefaultRootWindow(connection_));
  if (res == nullptr || res->noutput < 1) {
    if (res != nullptr) XRRFreeScreenResources(res);
    error_ = "the server has no RandR output";
    return;
  }
  // The output id is copied out before the resources that hold it are freed.
  const RROutput output = res->outputs[0];
  XRRFreeScreenResources(res);
  if (!add_monitor(connection_, "left", 0, 0, 1920, 1080, false, None) ||
      !add_monitor(connection_, "right", 1920, 0, 1280, 800, true, output)) {
    error_ = "cannot add the monitors";
    return;
  }
  // XSync makes the server handle the monitor requests before they are read back.
  XSync(connection_, False);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(connection_, DefaultRootWindow(connection_), True, &count);
  bool primary_right = false;
  // A primary monitor at (1920, 0) shows the server took the layout instead of keeping its own
  // default monitor.
  for (int i = 0; i < count; ++i)
    if (monitors[i].primary && monitors[i].x == 1920 && monitors[i].y == 0) primary_right = true;
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  if (!primary_right) {
    error_ = "the server did not take the monitors";
    return;
  }
  display_ = name;
}

TwoScreens::~TwoScreens() {
  // Member destructors run after this body, so the connection closes before ~ChildProcess ends the
  // server.
  if (connection_ != nullptr) XCloseDisplay(connection_);
  // ~ChildProcess ends the server.
}

}  // namespace murmo::testing
