/*
 * Builds the program's permission table from a fixed list of shell services and the operation
 * names granted for each. Each operation is keyed as "group|operation" and gets one grant for the
 * four windows, valid on local pages only. Checks strip the shell prefix from the command a page
 * sent and look the rest up; commands without the prefix pass unchecked. One process-wide set
 * backs command_allowed.
 */
#include "app/permissions.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "platform/shell.h"

namespace murmo::app {
namespace {

struct Group {
  std::string_view name;
  std::vector<std::string_view> operations;
};

const std::vector<Group>& granted_groups() {
  // Built on the first call; the language runs this initialization once, even with concurrent
  // first callers.
  static const std::vector<Group> groups = {
      {"app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools", "create_webview_window"}},
      {"window",
       {// queries
        "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
        "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
        "monitor_from_point", "available_monitors", "cursor_position", "theme", "is_always_on_top", "toggle_maximize",
        // actions
        "close", "hide", "show", "set_focus", "start_dragging"}},
      {"autostart", {"enable", "disable", "is_enabled"}},
      {"clipboard", {"read_text", "write_text"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"message", "open", "save"}},
      {"notification",
       {"notify", "show", "batch", "cancel", "check_permissions", "request_permission", "is_permission_granted",
        "permission_state", "register_action_types", "register_listener", "get_pending", "get_active", "remove_active",
        "list_channels", "create_channel", "delete_channel"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
  };
  return groups;
}

}  // namespace

std::shared_ptr<const PermissionSet> PermissionSet::granted() {
  auto set = std::make_shared<PermissionSet>();
  const PermissionGrant grant{{"main", "review", "toast", "waveform"}, true};
  for (const Group& group : granted_groups()) {
    for (std::string_view op : group.operations) {
      // Key example: group "window" with operation "hide" gives "window|hide". Map keys are
      // unique, so a name that gets a second push holds two grant records under one key.
      set->grants_[fmt::format("{}|{}", group.name, op)].push_back(grant);
    }
  }
  // The opener's grant comes from its default set and from the scope permission.
  set->grants_["opener|open_url"].push_back(grant);
  set->opener_scope_ = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

std::vector<std::string> PermissionSet::operations() const {
  std::vector<std::string> out;
  // Names come out in the map's sorted key order.
  out.reserve(grants_.size());
  for (const auto& [name, _] : grants_) out.push_back(name);
  return out;
}

const std::vector<PermissionGrant>* PermissionSet::grants(std::string_view operation) const {
  auto it = grants_.find(operation);
  // Returns null, not an empty list, for an unknown operation; allowed treats that as a refusal.
  return it == grants_.end() ? nullptr : &it->second;
}

bool PermissionSet::allowed(std::string_view command, std::string_view window, bool local_origin) const {
  // Names without the prefix are the program's own commands and pass whatever the window or
  // origin.
  if (!command.starts_with(kShellCommandPrefix)) return true;
  const auto* records = grants(command.substr(kShellCommandPrefix.size()));
  if (records == nullptr) return false;
  // Trace: "shell:window|hide" from "review" with a local page strips to "window|hide" and finds
  // the grant. It passes the origin test and matches the label, so the result is true. The same
  // call from a non-local page skips every local-only grant and ends false.
  for (const PermissionGrant& g : *records) {
    if (g.local_origin_only && !local_origin) continue;
    for (const std::string& label : g.windows) {
      if (label == window) return true;
    }
  }
  // Also reached when grants exist but none lists this window's exact label.
  return false;
}

Result<void> PermissionSet::check(std::string_view command, std::string_view window, bool local_origin) const {
  if (allowed(command, window, local_origin)) return {};
  // The refusal text is the shell's own message for the full command name.
  return fail(platform::not_allowed_message(command));
}

bool PermissionSet::url_allowed(std::string_view url) const {
  return platform::url_in_scope(url, opener_scope_);
}

bool command_allowed(std::string_view command, std::string_view window, bool local_origin) {
  // Built on the first call and kept for the life of the process; every later call reads the same
  // set.
  static const std::shared_ptr<const PermissionSet> set = PermissionSet::granted();
  return set->allowed(command, window, local_origin);
}

}  // namespace murmo::app
