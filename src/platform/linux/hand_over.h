// The message a later launch sends the first instance through the socket when
// there is no session bus: its working folder and arguments as raw bytes, so
// names in any encoding arrive unchanged. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace murmo::platform::gtk {

// The largest message either side accepts.
inline constexpr std::size_t kMaxHandOver = 1 << 20;

struct HandOver {
  std::vector<std::string> args;  // program first
  std::string cwd;
  bool operator==(const HandOver&) const = default;
};

// "<count>\n" then "<length>:<bytes>\n" for the folder and each argument.
std::string encode_hand_over(const HandOver& hand_over);

// The message at the start of `bytes`: none while it is incomplete, an error
// once it cannot become one (or exceeds kMaxHandOver).
Result<std::optional<HandOver>> decode_hand_over(std::string_view bytes);

}  // namespace murmo::platform::gtk
