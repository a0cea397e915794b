// The reference for the shell benchmark: a plain GTK window with one WebKit
// view showing the program's main page from the same embedded table, with no
// single-instance check, bridge or start-up work of the program's. Prints
// "page loaded label=\"main\"" at the first load event; runs until SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "app/assets.h"
#include "platform/shell.h"

namespace {

// The function-local static builds the embedded table once, on the first request, and keeps it for
// the life of the process.
const murmo::app::PageAssets& assets() {
  static const auto table = murmo::app::PageAssets::embedded();
  return table;
}

// Handles every murmo-app request through the same serve_page lookup used elsewhere; a null path
// is looked up as empty.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = murmo::platform::serve_page([](std::string_view key) { return assets().get(key); }, path ? path : "");
  if (!page) {
    // An unknown path fails the request with G_IO_ERROR_NOT_FOUND.
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page for %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The page bytes move into a heap string owned by the GBytes; its free function deletes the
  // string when the last reference goes, so the data outlives this call.
  auto* owned = new std::string(std::move(page->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The memory stream holds its own reference to the bytes, so this one can be dropped now.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Allows the app's own origin in CORS checks; the content type is also repeated as a header.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "murmo-app://localhost");
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // load-changed fires for every stage, and only the finished load prints the line; stdout is
  // flushed at once so a reader of the pipe sees it without waiting for the buffer.
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("page loaded label=\"main\"\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "murmo-app", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The scheme is registered as secure, local and CORS-enabled so the page's requests to its own
  // origin are treated that way.
  webkit_security_manager_register_uri_scheme_as_secure(security, "murmo-app");
  webkit_security_manager_register_uri_scheme_as_local(security, "murmo-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "murmo-app");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 720);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  // Acceleration is off, matching the program's default in the comparison.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  webkit_web_view_load_uri(view, "murmo-app://localhost/index.html");
  gtk_widget_show_all(window);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  gtk_widget_destroy(window);
  return 0;
}
