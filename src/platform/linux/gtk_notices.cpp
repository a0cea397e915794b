/*
 * Sends desktop notifications and runs GTK message dialogs, each answering through a one-shot
 * callback. A notification takes two asynchronous steps: g_bus_get hands a heap-allocated
 * PendingNotification to on_bus, which calls Notify over D-Bus and passes only the done callback
 * on to on_notified. A dialog keeps its answer in a DialogRun owned by the widget as object data.
 * A response answers and then destroys the widget. The data's release function answers as if the
 * dialog had been closed, and it does nothing when a response already answered, so the answer is
 * given once either way.
 */
#include "platform/linux/gtk_notices.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/linux/glib_error.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gtk_main_thread.h"

namespace murmo::platform::gtk {
namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// The server's own default time on screen.
constexpr gint32 kServerDefaultTimeout = -1;
// A notification server that does not answer must not keep the page waiting forever.
constexpr gint kCallTimeoutMs = 10000;

struct PendingNotification {
  std::string app_name;
  Notification notification;
  NotifyDone done;
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the callback allocated in on_bus, so it is freed on both return paths.
  std::unique_ptr<NotifyDone> done(static_cast<NotifyDone*>(data));
  GError* err = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err));
  // The page sees the outermost message only: it names the server's answer.
  if (!reply) return (*done)(fail("notification not shown: " + take_error(err)));
  (*done)({});
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  // Owns the request allocated in send_notification; it is freed when this function returns, after
  // done has been moved on or called.
  std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
  GError* err = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &err));
  if (!bus) return pending->done(fail("notification not shown: no session bus: " + take_error(err)));
  const Notification& n = pending->notification;
  GVariantBuilder actions, hints;
  // An empty actions array and an empty hints dictionary: the notification offers no buttons and
  // no extra hints.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The fields are, in order: app name, a replaces-id of 0 (a new notification), icon, summary,
  // body, actions, hints and expiry. The reply is the new id, of type (u), which on_notified does
  // not read.
  g_dbus_connection_call(bus.get(), kNotifications, kNotificationsPath, kNotifications, "Notify",
                         g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, n.icon.c_str(),
                                       n.title.c_str(), n.body.c_str(), &actions, &hints, kServerDefaultTimeout),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_notified,
                         new NotifyDone(std::move(pending->done)));
}

const char* chosen_name(gint response, MessageDialog::Buttons buttons) {
  // Named responses map straight to their button, e.g. GTK_RESPONSE_YES gives "Yes".
  switch (response) {
    case GTK_RESPONSE_OK:
      return "Ok";
    case GTK_RESPONSE_CANCEL:
      return "Cancel";
    case GTK_RESPONSE_YES:
      return "Yes";
    case GTK_RESPONSE_NO:
      return "No";
    default:
      break;
  }
  // Closed without a button (Escape, the frame): the dialog's way out.
  switch (buttons) {
    case MessageDialog::Buttons::Ok:
      return "Ok";
    case MessageDialog::Buttons::YesNo:
      return "No";
    case MessageDialog::Buttons::OkCancel:
    case MessageDialog::Buttons::YesNoCancel:
      return "Cancel";
  }
  // Reached only for a Buttons value outside the listed enumerators.
  return "Cancel";
}

// The key under which the widget owns its DialogRun.
constexpr const char* kRunKey = "murmo-dialog-run";

// Owned by the dialog: a dialog destroyed without a response (its parent went)
// still answers, as if it had been closed.
struct DialogRun {
  MessageDialog::Buttons buttons;
  DialogAnswer answer;

  // Moving the answer out before calling it turns a second give into a no-op, so a response
  // followed by the release answers only once.
  void give(gint response) {
    if (!answer) return;
    auto once = std::move(answer);
    answer = nullptr;
    once(std::string(chosen_name(response, buttons)));
  }
  // The destroy notify of the object data: once a response has spent the answer, this only frees
  // the run.
  static void release(gpointer data) {
    std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
    run->give(GTK_RESPONSE_DELETE_EVENT);
  }
};

void on_response(GtkDialog* dialog, gint response, gpointer) {
  // Answers before destroying the widget, because the destroy may free this DialogRun through
  // release.
  static_cast<DialogRun*>(g_object_get_data(G_OBJECT(dialog), kRunKey))->give(response);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Info:
      return GTK_MESSAGE_INFO;
    case MessageDialog::Kind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::Error:
      return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

void send_notification(const std::string& app_name, const Notification& notification, NotifyDone done) {
  MURMO_DCHECK_MAIN_THREAD();
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, new PendingNotification{app_name, notification, std::move(done)});
}

void run_message_dialog(GtkWindow* parent, const MessageDialog& dialog, DialogAnswer answer) {
  MURMO_DCHECK_MAIN_THREAD();
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  switch (dialog.buttons) {
    case MessageDialog::Buttons::Ok:
      buttons = GTK_BUTTONS_OK;
      break;
    case MessageDialog::Buttons::OkCancel:
      buttons = GTK_BUTTONS_OK_CANCEL;
      break;
    case MessageDialog::Buttons::YesNo:
    case MessageDialog::Buttons::YesNoCancel:
      // GTK has no yes/no/cancel preset; Cancel is added below.
      buttons = GTK_BUTTONS_YES_NO;
      break;
  }
  // The text is shown as it is, never as markup.
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* widget =
      gtk_message_dialog_new(parent, flags, message_type(dialog.kind), buttons, "%s", dialog.message.c_str());
  if (dialog.buttons == MessageDialog::Buttons::YesNoCancel)
    gtk_dialog_add_button(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL);
  if (dialog.title) gtk_window_set_title(GTK_WINDOW(widget), dialog.title->c_str());
  // From here the widget owns the run, and release frees it.
  g_object_set_data_full(G_OBJECT(widget), kRunKey, new DialogRun{dialog.buttons, std::move(answer)},
                         &DialogRun::release);
  g_signal_connect(widget, "response", G_CALLBACK(&on_response), nullptr);
  // Returns at once; the answer comes later, from the response signal or from release.
  gtk_widget_show(widget);
}

}  // namespace murmo::platform::gtk
