// GLib hands failures back as a GError the caller owns.
#pragma once

#include <glib.h>

#include <string>

namespace murmo::platform {

// The error's message (or "unknown error" without one); frees the error.
inline std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace murmo::platform
