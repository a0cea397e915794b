// One web-view window: a GTK toplevel holding a WebKit view with its own content
// manager, built from a WindowConfig, its signals turned into calls on its owner.
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/linux/glib_ptr.h"
#include "platform/shell.h"

namespace murmo::platform::gtk {

struct WindowEntry;

// What a window's signals reach (the shell).
class WindowOwner {
 public:
  virtual ~WindowOwner() = default;
  // The user or a page asked to close the window.
  virtual void close_requested(const std::string& label) = 0;
  virtual void destroy_window(const std::string& label) = 0;
  // The window's widgets were destroyed by someone else (another X client
  // destroyed its X window): the entry must go.
  virtual void destroyed_elsewhere(const std::string& label) = 0;
  // A new document was committed in the window's view.
  virtual void page_committed(const std::string& label) = 0;
  // A page call arrived on the window's bridge.
  virtual void page_message(WindowEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply) = 0;
  // A page link asked for a new window: the opener decides.
  virtual Result<void> open_url(std::string url) = 0;
};

struct WindowEntry {
  WindowOwner* owner = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;  // the view holds its own reference
  std::vector<WindowEventHandler> handlers;
  bool minimized = false;
  // The last button press on the page: a page asks to be dragged right after one.
  bool have_press = false;
  guint press_button = 1;
  int press_x = 0;
  int press_y = 0;
  guint32 press_time = GDK_CURRENT_TIME;
};

// Builds the window and its view, hidden, its page not loaded yet. A `related`
// view shares its web process with the new one; without one the view is made in
// `context`.
std::unique_ptr<WindowEntry> build_window(WindowOwner& owner, const WindowConfig& config, WebKitWebContext* context,
                                          WebKitSettings* settings, WebKitWebView* related);
// Loads the configured page and shows the window when the configuration says so.
void start_window(WindowEntry& entry);
// Disconnects the signals, tells the handlers (Destroyed) and destroys the widgets.
void tear_down_window(std::unique_ptr<WindowEntry> entry);
// Frees an entry whose widgets someone else destroyed: disconnects what is
// left, tells the handlers (Destroyed) when `tell`, and hands them back.
std::vector<WindowEventHandler> release_window(std::unique_ptr<WindowEntry> entry, bool tell);

void apply_size(WindowEntry& entry, LogicalSize size);
// Close and Destroy go through the owner (they free the entry).
void apply_action(WindowEntry& entry, Shell::WindowAction action);
// Calls every handler of the window with an event of `kind`.
void fire(WindowEntry& entry, WindowEvent::Kind kind);

// Makes GTK handle every event with the X errors it causes ignored (they come
// from windows another client destroyed); call once after gtk_init.
void guard_event_dispatch();

// Used for windows without an icon of their own; RGBA rows top to bottom.
void set_default_icon(const std::vector<std::uint8_t>& rgba, int width, int height);
Result<std::optional<Monitor>> primary_monitor_now();

}  // namespace murmo::platform::gtk
