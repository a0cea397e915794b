// Owning handles of GLib and GObject resources (objects, strings, errors,
// bytes, variants, hash tables, string vectors, sources). Used on whichever thread owns
// the object.
#pragma once

#include <glib-object.h>

#include "base/owned.h"

namespace murmo::platform {

// An attached source: taken off its context (it never runs again) and released.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}

// A GObject (or anything released with g_object_unref) of type T.
template <class T>
using GObjectPtr = base::Owned<T, g_object_unref>;
using GCharPtr = base::Owned<gchar, g_free>;
using GErrorPtr = base::Owned<GError, g_error_free>;
using GBytesPtr = base::Owned<GBytes, g_bytes_unref>;
using GVariantPtr = base::Owned<GVariant, g_variant_unref>;
using GHashTablePtr = base::Owned<GHashTable, g_hash_table_unref>;
using GStrvPtr = base::Owned<gchar*, g_strfreev>;
using GSourcePtr = base::Owned<GSource, destroy_source>;

}  // namespace murmo::platform
