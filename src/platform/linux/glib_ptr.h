// Owning handles of GLib, GObject, GError, GVariant and X resources (display,
// modifier map, XKB keyboard): each frees its object with the library's own
// function when it goes, so no path out of a function forgets one. Used on
// whichever thread owns the object.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <glib-object.h>

#include <memory>

namespace murmo::platform {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GVariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct XDisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct XModifierKeymapFree {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
// A keyboard description from XkbGetMap, with every part it was given.
struct XkbKeyboardFree {
  void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};

// A GObject (or anything released with g_object_unref) of type T.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using XDisplayPtr = std::unique_ptr<Display, XDisplayClose>;
using XModifierKeymapPtr = std::unique_ptr<XModifierKeymap, XModifierKeymapFree>;
using XkbKeyboardPtr = std::unique_ptr<XkbDescRec, XkbKeyboardFree>;

}  // namespace murmo::platform
