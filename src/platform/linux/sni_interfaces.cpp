/*
 * Parses each tray interface's compiled-in introspection XML on first use into a
 * GDBusInterfaceInfo that is kept for the rest of the process. A failed parse or a missing
 * interface gives null, and later calls keep returning that null.
 */
#include "platform/linux/sni_interfaces.h"

#include <string>

#include "base/owned.h"

namespace murmo::platform::sni {
namespace {

using NodeInfoPtr = base::Owned<GDBusNodeInfo, g_dbus_node_info_unref>;

// The interface `name` of an introspection file; the caller keeps it for the process.
GDBusInterfaceInfo* parsed_interface(std::string_view xml, const char* name) {
  NodeInfoPtr node(g_dbus_node_info_new_for_xml(std::string(xml).c_str(), nullptr));
  if (node == nullptr) return nullptr;
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node.get(), name);
  // The extra reference keeps the interface alive after `node`, and the node info it belongs to,
  // is released on return.
  if (info != nullptr) g_dbus_interface_info_ref(info);
  return info;
}

}  // namespace

GDBusInterfaceInfo* item_interface() {
  // A function-local static, so the XML is parsed once even when several threads ask at the same
  // time.
  static GDBusInterfaceInfo* info = parsed_interface(item_introspection(), kItemInterface);
  return info;
}

GDBusInterfaceInfo* menu_interface() {
  static GDBusInterfaceInfo* info = parsed_interface(menu_introspection(), kMenuInterface);
  return info;
}

}  // namespace murmo::platform::sni
