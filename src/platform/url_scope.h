// The opener's URL scope: patterns where `*` stands for any run of characters
// (also none), matched against the whole URL, case as written. The shell and
// the permission set both decide with it. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murmo::platform {

bool glob_match(std::string_view pattern, std::string_view text);

// Does `url` match one of the patterns ("https://*")?
bool url_in_scope(std::string_view url, const std::vector<std::string>& scope);

}  // namespace murmo::platform
