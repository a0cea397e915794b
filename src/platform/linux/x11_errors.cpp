/*
 * Routes Xlib errors through one process-wide handler. Each display with at least one live
 * ErrorTrap has a slot, and the handler stores that display's first error there. Errors on other
 * displays go to the handler that was installed before ours, or are printed. Slots count their
 * traps, so traps can nest on one display, and sync() flushes the connection and takes out the
 * recorded error.
 */
#include "platform/linux/x11_errors.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace murmo::platform::x11 {
namespace {

struct Slot {
  int traps = 0;
  std::optional<XErrorEvent> first;
};

std::mutex g_mutex;
std::map<Display*, Slot> g_slots;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    auto it = g_slots.find(display);
    if (it != g_slots.end()) {
      // Later errors are dropped until sync() takes out the first.
      if (!it->second.first) it->second.first = *event;
      return 0;
    }
    previous = g_previous;
  }
  // Called after the lock is released, so the chained handler may itself create or destroy traps;
  // std::mutex is not recursive.
  if (previous != nullptr) return previous(display, event);
  std::fprintf(stderr, "X error %d on request %d\n", event->error_code, event->request_code);
  return 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  std::lock_guard lock(g_mutex);
  // Someone (the toolkit) may have installed a handler of its own since the
  // last trap; put ours back in front of it.
  XErrorHandler current = XSetErrorHandler(on_x_error);
  // Never stores our own handler, which would make the chain call itself forever.
  if (current != on_x_error) g_previous = current;
  ++g_slots[display_].traps;
}

ErrorTrap::~ErrorTrap() {
  // Syncs before the slot goes away, so errors from requests sent under the trap are still
  // recorded rather than reaching the previous handler.
  XSync(display_, False);
  std::lock_guard lock(g_mutex);
  auto it = g_slots.find(display_);
  if (it != g_slots.end() && --it->second.traps == 0) g_slots.erase(it);
}

std::optional<XError> ErrorTrap::sync() {
  XSync(display_, False);
  std::optional<XErrorEvent> event;
  {
    std::lock_guard lock(g_mutex);
    auto& slot = g_slots[display_];
    // The swap empties the slot, so the next sync() reports only newer errors.
    event.swap(slot.first);
  }
  if (!event) return std::nullopt;
  char text[256] = {};
  XGetErrorText(display_, event->error_code, text, sizeof text);
  return XError{event->error_code, event->request_code, text};
}

}  // namespace murmo::platform::x11
