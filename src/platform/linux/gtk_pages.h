// The web context of every window: page storage, the page scheme serving the
// embedded pages, the shared view settings and the renderer choice. Main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/page_assets.h"

namespace murmo::platform::gtk {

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
