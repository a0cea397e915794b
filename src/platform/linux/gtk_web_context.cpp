/*
 * Builds the one WebKit context that every window shares. It sets up page storage under the given
 * folders, a custom scheme whose requests are answered from the asset lookup, and one settings
 * object for all views. Each page request goes through on_page_request, which moves the served
 * bytes into a heap string owned by a GBytes rather than copying them. The acceleration policy
 * read from the environment decides both the view settings and whether the DMA-BUF renderer gets
 * switched off. is_local_uri and page_url map between configured paths and the scheme's origin.
 */
#include "platform/linux/gtk_web_context.h"

#include <cstdlib>
#include <string_view>

#include "platform/linux/glib_ptr.h"

namespace murmo::platform::gtk {
namespace {

// WebKit may give a null path, which is served as the empty path. When serve_page finds nothing,
// the request ends with a not-found error instead of a response.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* asset = static_cast<const AssetLookup*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto page = serve_page(*asset, path ? path : "");
  if (!page) {
    GErrorPtr err(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page for %s", path ? path : ""));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  // The size is read before the move, because a moved-from string's size can no longer be relied
  // on.
  const gsize size = page->bytes.size();
  // The heap string lets the GBytes point at its buffer without a copy. The free function deletes
  // the string when the last reference to the bytes drops.
  auto* owned = new std::string(std::move(page->bytes));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), page->content_type.c_str());
  // Module scripts are fetched in CORS mode, also from their own origin.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

bool is_local_uri(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.starts_with(kPageOrigin) && u.size() > kPageOrigin.size() && u[kPageOrigin.size()] == '/';
}

std::string page_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  std::string path = url.starts_with('/') ? url : "/" + url;
  return std::string(kPageOrigin) + path;
}

// An unset variable or any unrecognised value falls through to the final never branch.
WebKitHardwareAccelerationPolicy acceleration_policy() {
  const char* value = std::getenv(kAccelerationEnv);
  std::string_view v = value ? value : "";
  if (v == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  if (v == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  // These pages draw nothing that needs the GPU; without it the web process
  // is smaller and idles lower (measured by the shell benchmark).
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

bool disable_dmabuf_renderer_if_unaccelerated() {
  // Without acceleration no GPU buffers are shared with the web process, and
  // the DMA-BUF renderer's EGL start-up only costs time and memory (measured
  // by the shell benchmark).
  if (acceleration_policy() != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER || g_getenv(kDmabufEnv) != nullptr)
    return false;
  // This line is reached only when the variable was unset, so true always means this call set the
  // switch.
  g_setenv(kDmabufEnv, "1", TRUE);
  return true;
}

WebContext build_web_context(const AssetLookup* asset, const std::string& data_dir, const std::string& cache_dir) {
  WebContext out;
  // Page storage (local storage among it) persists below the application data folder.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr));
  out.context = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_set_cache_model(out.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kPageScheme);
  // No destroy notify is given, so the context never frees the lookup, which is why it must
  // outlive the context. The const_cast only satisfies the gpointer parameter; on_page_request
  // reads the data as const.
  webkit_web_context_register_uri_scheme(out.context, scheme.c_str(), &on_page_request, const_cast<AssetLookup*>(asset),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(out.context);
  // Marking the scheme secure, local and CORS-enabled lets pages use secure-context features. It
  // also lets module fetches succeed together with the Access-Control-Allow-Origin header set in
  // on_page_request.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  out.settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(out.settings, acceleration_policy());
  webkit_settings_set_enable_developer_extras(out.settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(out.settings, FALSE);
  // An empty value counts the same as unset.
  if (const char* console = std::getenv(kConsoleEnv); console && *console)
    webkit_settings_set_enable_write_console_messages_to_stdout(out.settings, TRUE);
  // The caller receives both the context and the settings, and nothing here releases either.
  return out;
}

}  // namespace murmo::platform::gtk
