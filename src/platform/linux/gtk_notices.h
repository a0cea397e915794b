// Desktop notifications over the session bus (org.freedesktop.Notifications)
// and GTK message dialogs, for the shell's notification and dialog services.
// Called by the GTK shell on the main thread; answers come on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/shell.h"

namespace murmo::platform::gtk {

// Hands the notification to the desktop's notification server under
// `app_name`; `done` gets the server's refusal or the bus error.
void send_notification(const std::string& app_name, const Notification& notification, NotifyDone done);

// Shows a modal message dialog over `parent` (none: on its own); `answer`
// gets the chosen button's name.
void run_message_dialog(GtkWindow* parent, const MessageDialog& dialog, DialogAnswer answer);

}  // namespace murmo::platform::gtk
