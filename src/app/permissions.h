// Which shell operations the pages of the four windows may call, and the URLs
// the opener accepts. Built once with the compiled-in context; read-only, so
// checks may run on any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/url_scope.h"

namespace murmo::app {

// Page calls whose names carry this prefix address the shell's services; all
// other names are the program's own commands, which are never checked.
inline constexpr std::string_view kShellCommandPrefix = "shell:";

struct PermissionGrant {
  std::vector<std::string> windows;  // exact labels
  bool local_origin_only = true;
};

class PermissionSet {
 public:
  // The program's set: every granted operation for "main", "review", "toast"
  // and "waveform", local pages only.
  static std::shared_ptr<const PermissionSet> granted();

  // Operation names without the prefix ("window|hide"), each once.
  std::vector<std::string> operations() const;
  const std::vector<PermissionGrant>* grants(std::string_view operation) const;

  // Whether a page of `window` may call `command` (full name as the page sent
  // it); `local_origin` tells whether the page came from the embedded assets.
  bool allowed(std::string_view command, std::string_view window, bool local_origin) const;
  // As `allowed`, with the page's error text on refusal.
  Result<void> check(std::string_view command, std::string_view window, bool local_origin) const;

  // URL patterns of the opener; `*` matches any rest of the URL.
  const std::vector<std::string>& opener_scope() const { return opener_scope_; }
  bool url_allowed(std::string_view url) const;

 private:
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> grants_;
  std::vector<std::string> opener_scope_;
};

// `allowed` of the program's set as a plain function, for the shell.
bool command_allowed(std::string_view command, std::string_view window, bool local_origin);

// The opener's pattern match (platform/url_scope.h).
using platform::glob_match;

}  // namespace murmo::app
