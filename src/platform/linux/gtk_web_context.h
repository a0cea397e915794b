// The web context of every window: page storage, the page scheme serving the
// embedded pages, the shared view settings and the renderer choice. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/page_assets.h"

namespace murmo::platform::gtk {

// Pages live at murmo-app://localhost/<path>; that origin counts as local.
inline constexpr std::string_view kPageScheme = "murmo-app";
inline constexpr std::string_view kPageOrigin = "murmo-app://localhost";

// Environment overrides, for measurements: "never", "always" or "on-demand".
inline constexpr const char* kAccelerationEnv = "MURMO_WEBKIT_ACCELERATION";
// Any non-empty value copies page console messages to standard output.
inline constexpr const char* kConsoleEnv = "MURMO_WEBKIT_CONSOLE";
// WebKitGTK's own switch for the renderer that shares GPU buffers with the web process.
inline constexpr const char* kDmabufEnv = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Does the URI lie on the pages' own (local) origin?
bool is_local_uri(const char* uri);
// A window's configured URL: a path of the embedded pages, or a full URL as is.
std::string page_url(const std::string& url);

// From kAccelerationEnv; by default never.
WebKitHardwareAccelerationPolicy acceleration_policy();
// Without acceleration, switches the DMA-BUF renderer off unless the environment
// already decides; true when this process set the switch. Call before any thread starts.
bool disable_dmabuf_renderer_if_unaccelerated();

struct WebContext {
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
};
// Storage below `data_dir` and `cache_dir` (empty: WebKit's default); pages from
// `asset`, which must outlive the context.
WebContext build_web_context(const AssetLookup* asset, const std::string& data_dir, const std::string& cache_dir);

}  // namespace murmo::platform::gtk
