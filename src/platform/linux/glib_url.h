// Absolute URLs parsed by GLib's GUri for Shell::parse_url. Any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/url.h"

namespace murmo::platform::gtk {

// Strict RFC 3986 parsing; the error is GLib's message.
Result<Url> parse_url(std::string_view text);

}  // namespace murmo::platform::gtk
