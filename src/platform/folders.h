// The user's folders after the XDG base-directory conventions, read from the
// environment on every call (tests point them elsewhere). Any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"

namespace murmo::platform {

// $XDG_CONFIG_HOME, else ~/.config. Relative values are ignored, as the
// conventions say. An error only when neither the variable nor a home is known.
Result<std::filesystem::path> config_home();
// $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> data_home();
// $XDG_CACHE_HOME, else ~/.cache.
Result<std::filesystem::path> cache_home();
// $XDG_RUNTIME_DIR when set and absolute; none otherwise.
std::optional<std::filesystem::path> runtime_dir();
// The runtime folder when it is this user's own folder, not a link and not
// open to others; an error saying why not otherwise (also when it is not set).
Result<std::filesystem::path> private_runtime_dir();
// $TMPDIR when set and absolute, else /tmp.
std::filesystem::path temp_dir();
// $HOME, else the password database's entry of the user.
Result<std::filesystem::path> home_dir();
// The folder for what would go below a home that cannot be found: `murmo` in
// the runtime folder when that is private, else `murmo-<uid>` in the temporary
// folder, created 0700.
// An error when it is a link, not a folder, another user's, or open to others.
Result<std::filesystem::path> private_fallback_dir();

}  // namespace murmo::platform
