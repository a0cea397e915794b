// GLib hands failures back as a GError the caller owns.
#pragma once

#include <glib.h>

#include <string>

#include "platform/linux/glib_ptr.h"

namespace murmo::platform {

// The error's message (or "unknown error" without one); frees the error.
inline std::string take_error(GError* error) {
  const GErrorPtr owned(error);
  return owned ? owned->message : "unknown error";
}

}  // namespace murmo::platform
