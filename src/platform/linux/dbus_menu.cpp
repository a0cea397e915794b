/*
 * Serves one TrayMenu over the com.canonical.dbusmenu interface. Item ids are flat: 0 is the root
 * and n is entry n - 1, so the layout is never more than one level deep. method_call picks the
 * branch by method name, and each branch builds its reply from entry, properties and layout.
 * Clicks seen by Event and EventGroup are only collected into the caller's `chosen`; this class
 * never changes the menu or revision_, so every reply reports revision 1.
 */
#include "platform/linux/dbus_menu.h"

#include <string_view>
#include <variant>

#include "platform/linux/glib_ptr.h"

namespace murmo::platform::sni {
namespace {

// A null or empty list of names asks for every property; otherwise the key must equal one listed
// name exactly.
bool wanted(GVariant* names, const char* name) {
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const gchar* n = nullptr;
    g_variant_get_child(names, i, "&s", &n);
    if (g_strcmp0(n, name) == 0) return true;
  }
  return false;
}

}  // namespace

// Example: with three entries, id 3 maps to entries[2]. Id 0, negative ids and ids past the end
// all give null, so callers must handle the root on their own.
const TrayMenuEntry* DbusMenu::entry(gint32 id) const {
  if (id < 1 || static_cast<std::size_t>(id) > menu_.entries.size()) return nullptr;
  return &menu_.entries[id - 1];
}

GVariant* DbusMenu::properties(gint32 id, GVariant* names) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // The g_variant_new_* values arrive floating: the builder takes a wanted one, and an unwanted
  // one is sunk into a GVariantPtr so it is released rather than leaked.
  auto add = [&](const char* key, GVariant* value) {
    if (wanted(names, key))
      g_variant_builder_add(&b, "{sv}", key, value);
    else
      GVariantPtr unused(g_variant_ref_sink(value));
  };
  // The root carries only children-display, and an unknown id falls through to an empty
  // dictionary.
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else if (const TrayMenuEntry* e = entry(id)) {
    if (const auto* item = std::get_if<TrayMenuItem>(e)) {
      add("label", g_variant_new_string(item->text.c_str()));
      add("enabled", g_variant_new_boolean(item->enabled));
      add("visible", g_variant_new_boolean(TRUE));
    } else {
      add("type", g_variant_new_string("separator"));
      add("visible", g_variant_new_boolean(TRUE));
    }
  }
  return g_variant_builder_end(&b);
}

// Only the root has children. At any nonzero depth (including negative, meaning unlimited) it
// lists every entry with depth - 1, and the entries recurse no further. Example: two entries at
// depth 1 give (0, {children-display}, [(1, {...}, []), (2, {...}, [])]).
GVariant* DbusMenu::layout(gint32 id, gint32 depth, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (std::size_t i = 1; i <= menu_.entries.size(); ++i) {
      g_variant_builder_add(&children, "v", layout(static_cast<gint32>(i), depth - 1, names));
    }
  }
  // The '@' slots take the floating results of properties and the builder, so nothing here is
  // unreferenced by hand.
  return g_variant_new("(i@a{sv}@av)", id, properties(id, names), g_variant_builder_end(&children));
}

bool DbusMenu::event(gint32 id, const gchar* event_id, std::vector<std::string>& chosen) const {
  const TrayMenuEntry* e = entry(id);
  // The root accepts any event and records nothing; any other unknown id is the only false result.
  if (e == nullptr) return id == 0;
  const auto* item = std::get_if<TrayMenuItem>(e);
  // Separators, disabled items and events other than "clicked" are accepted but add no id.
  if (item != nullptr && item->enabled && g_strcmp0(event_id, "clicked") == 0) {
    chosen.push_back(item->id);
  }
  return true;
}

void DbusMenu::method_call(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                           std::vector<std::string>& chosen) const {
  if (g_strcmp0(method, "GetLayout") == 0) {
    gint32 parent = 0, depth = 0;
    GVariant* names_out = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names_out);
    // Owns the extracted name list; '@as' hands back a new reference that must be released on
    // every path.
    GVariantPtr names(names_out);
    // A non-root parent that names no entry is refused; the root is always valid.
    if (parent != 0 && entry(parent) == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                 "no such menu item");
      return;
    }
    GVariant* tree = layout(parent, depth, names.get());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision_, tree));
  } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
    GVariant* ids_out = nullptr;
    GVariant* names_out = nullptr;
    g_variant_get(params, "(@ai@as)", &ids_out, &names_out);
    GVariantPtr ids(ids_out);
    GVariantPtr names(names_out);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    std::vector<gint32> wanted_ids;
    for (gsize i = 0; i < g_variant_n_children(ids.get()); ++i) {
      gint32 id = 0;
      g_variant_get_child(ids.get(), i, "i", &id);
      wanted_ids.push_back(id);
    }
    // An empty id list means every id. With three entries it becomes 0, 1, 2, 3.
    if (wanted_ids.empty()) {
      for (std::size_t i = 0; i <= menu_.entries.size(); ++i) wanted_ids.push_back(static_cast<gint32>(i));
    }
    for (gint32 id : wanted_ids) {
      // Unknown ids are skipped silently rather than failing the whole call.
      if (id == 0 || entry(id) != nullptr) g_variant_builder_add(&b, "(i@a{sv})", id, properties(id, names.get()));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (g_strcmp0(method, "GetProperty") == 0) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    // A null name list makes properties return all keys; the result is sunk so props owns it. For
    // an unknown id the dictionary is empty, so any name then reports UnknownProperty.
    GVariantPtr props(g_variant_ref_sink(properties(id, nullptr)));
    GVariantPtr value(g_variant_lookup_value(props.get(), name, nullptr));
    if (value == nullptr) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownProperty",
                                                 "no such property");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
  } else if (g_strcmp0(method, "Event") == 0) {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    GVariant* payload = nullptr;
    guint32 timestamp = 0;
    // The '&s' event id borrows from params; the 'v' payload is a new reference owned just below.
    g_variant_get(params, "(i&svu)", &id, &event_id, &payload, &timestamp);
    GVariantPtr payload_owned(payload);
    bool known = event(id, event_id, chosen);
    if (!known) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                 "no such menu item");
      return;
    }
    // A null value sends an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (g_strcmp0(method, "EventGroup") == 0) {
    GVariant* events_out = nullptr;
    g_variant_get(params, "(@a(isvu))", &events_out);
    GVariantPtr events(events_out);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Every event is handled, even after a failure; the reply lists only the ids that named
    // nothing.
    for (gsize i = 0; i < g_variant_n_children(events.get()); ++i) {
      gint32 id = 0;
      const gchar* event_id = nullptr;
      GVariant* payload = nullptr;
      guint32 timestamp = 0;
      g_variant_get_child(events.get(), i, "(i&svu)", &id, &event_id, &payload, &timestamp);
      GVariantPtr payload_owned(payload);
      if (!event(id, event_id, chosen)) g_variant_builder_add(&errors, "i", id);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  } else if (g_strcmp0(method, "AboutToShow") == 0) {
    // Answers that no layout update is needed.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
    // Empty lists of ids to update and of ids not found.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new("ai", nullptr), g_variant_new("ai", nullptr)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Fixed values that do not depend on the menu; any other name sets `error` and returns null.
GVariant* DbusMenu::property(const gchar* name, GError** error) {
  std::string_view n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace murmo::platform::sni
