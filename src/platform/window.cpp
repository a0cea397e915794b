/*
 * Builds the shared "window not found" error for a label.
 */
#include "platform/window.h"

#include <fmt/format.h>

namespace murmo::platform {

Error window_not_found(std::string_view label) {
  return Error(fmt::format("window `{}` not found", label));
}

}  // namespace murmo::platform
