#include "platform/linux/secret_vault.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "base/owned.h"
#include "platform/linux/glib_ptr.h"

namespace murmo::platform {

namespace {

// libsecret keeps secrets in memory it clears itself.
using SecretValuePtr = base::Owned<SecretValue, secret_value_unref>;

void free_object_list(GList* list) {
  g_list_free_full(list, g_object_unref);
}
using ObjectListPtr = base::Owned<GList, free_object_list>;

const SecretSchema* schema() {
  static const SecretSchema* s = [] {
    static SecretSchema schema{};
    schema.name = "app.murmo.desktop.Credential";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER};
    schema.attributes[2] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return &schema;
  }();
  return s;
}

// Attribute values as libsecret's v-functions take them: all strings.
class Attributes {
 public:
  Attributes() : table_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {}
  void set(const char* name, const std::string& value) {
    g_hash_table_insert(table_.get(), g_strdup(name), g_strdup(value.c_str()));
  }
  GHashTable* get() const { return table_.get(); }

 private:
  GHashTablePtr table_;
};

// What a failed call says to the user: the Secret Service's own words when it
// gave any (without the "GDBus.Error:<name>: " that D-Bus puts before them),
// else a sentence naming the cause on this desktop. libsecret strips some
// errors itself, so the codes count as much as the names.
VaultError classify(GErrorPtr error) {
  std::string remote;
  if (g_dbus_error_is_remote_error(error.get())) {
    GCharPtr name(g_dbus_error_get_remote_error(error.get()));
    remote = name != nullptr ? name.get() : "";
    g_dbus_error_strip_remote_error(error.get());
  }
  const GError* e = error.get();
  const std::string said = e->message != nullptr ? e->message : "";
  const auto own_words = [&](std::uint32_t code, std::string otherwise) {
    return VaultError(code, said.empty() ? std::move(otherwise) : said);
  };
  // Nobody owns the Secret Service's name, and the bus could not start one.
  if (remote.starts_with("org.freedesktop.DBus.Error.Spawn.") ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return VaultError(kErrorNoSuchLogonSession, "no Secret Service is running on the session bus");
  }
  if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return kErrorNotFound;
  if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    return own_words(kErrorNoSuchLogonSession, "the keyring is locked");
  }
  if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
    return own_words(kErrorNoSuchLogonSession, "the Secret Service denied access");
  }
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return VaultError(kErrorNoSuchLogonSession, "the Secret Service did not answer in time");
  }
  // Any other answer of the service (or of the bus on its behalf).
  if (!remote.empty() || e->domain == SECRET_ERROR || e->domain == G_DBUS_ERROR ||
      g_error_matches(e, G_IO_ERROR, G_IO_ERROR_DBUS_ERROR)) {
    return own_words(kErrorInternal,
                     remote.empty() ? "the Secret Service failed" : "the Secret Service answered " + remote);
  }
  // No answer at all: the session bus itself is out of reach.
  return VaultError(kErrorNoSuchLogonSession, said.empty() ? "no D-Bus session bus is reachable"
                                                           : "no D-Bus session bus is reachable (" + said + ")");
}

// Whether an item's attributes are exactly `ours` plus the schema's name.
bool same_attributes(GHashTable* theirs, GHashTable* ours) {
  if (g_hash_table_size(theirs) != g_hash_table_size(ours) + 1) return false;
  const char* schema_name = static_cast<const char*>(g_hash_table_lookup(theirs, "xdg:schema"));
  if (schema_name == nullptr || std::string(schema_name) != schema()->name) return false;
  GHashTableIter it;
  gpointer key = nullptr, value = nullptr;
  g_hash_table_iter_init(&it, ours);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    const char* their_value = static_cast<const char*>(g_hash_table_lookup(theirs, key));
    if (their_value == nullptr || std::string(their_value) != static_cast<const char*>(value)) return false;
  }
  return true;
}

// Deletes every item under the target and type but the one just written with
// `written`: a credential is found by target and type alone, so an item that
// another writer left there with other attributes would otherwise be read instead.
std::expected<void, VaultError> remove_others(const Credential& credential, GHashTable* written) {
  Attributes match;
  match.set("target", credential.target_name);
  match.set("type", std::to_string(credential.type));
  GError* error = nullptr;
  ObjectListPtr found(secret_password_searchv_sync(schema(), match.get(), SECRET_SEARCH_ALL, nullptr, &error));
  if (error != nullptr) return std::unexpected(classify(GErrorPtr(error)));
  std::expected<void, VaultError> outcome;
  for (GList* l = found.get(); l != nullptr && outcome; l = l->next) {
    auto* item = static_cast<SecretRetrievable*>(l->data);
    GHashTablePtr attributes(secret_retrievable_get_attributes(item));
    const bool ours = attributes != nullptr && same_attributes(attributes.get(), written);
    if (!ours) {
      // The Secret Service hands out items; anything else cannot be deleted alone.
      gboolean deleted = SECRET_IS_ITEM(item) ? secret_item_delete_sync(SECRET_ITEM(item), nullptr, &error) : FALSE;
      if (error != nullptr) {
        outcome = std::unexpected(classify(GErrorPtr(error)));
        error = nullptr;
      } else if (!deleted) {
        outcome = std::unexpected(VaultError(kErrorInternal, "the Secret Service did not delete an item"));
      }
    }
  }
  return outcome;
}

}  // namespace

std::expected<Credential, VaultError> SecretServiceVault::read(std::string_view target_name, std::uint32_t type) {
  Attributes attrs;
  attrs.set("target", std::string(target_name));
  attrs.set("type", std::to_string(type));
  GError* error = nullptr;
  SecretValuePtr value(secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &error));
  if (error != nullptr) return std::unexpected(classify(GErrorPtr(error)));
  if (value == nullptr) return std::unexpected(kErrorNotFound);
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  Credential c;
  c.type = type;
  c.target_name = std::string(target_name);
  c.blob = SecretBytes(reinterpret_cast<const std::uint8_t*>(data), length);
  return c;
}

std::expected<void, VaultError> SecretServiceVault::write(const Credential& credential) {
  if (credential.target_name.empty()) return std::unexpected(kErrorInvalidParameter);
  Attributes attrs;
  attrs.set("target", credential.target_name);
  attrs.set("type", std::to_string(credential.type));
  attrs.set("user", credential.user_name);
  const std::string label = credential.comment.empty() ? credential.target_name : credential.comment;
  SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(credential.blob.data()),
                                        static_cast<gssize>(credential.blob.size()), "application/octet-stream"));
  GError* error = nullptr;
  gboolean ok = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   value.get(), nullptr, &error);
  value.reset();
  if (error != nullptr) return std::unexpected(classify(GErrorPtr(error)));
  if (!ok) return std::unexpected(VaultError(kErrorInternal, "the Secret Service did not store the item"));
  return remove_others(credential, attrs.get());
}

std::expected<void, VaultError> SecretServiceVault::remove(std::string_view target_name, std::uint32_t type) {
  Attributes attrs;
  attrs.set("target", std::string(target_name));
  attrs.set("type", std::to_string(type));
  GError* error = nullptr;
  gboolean removed = secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
  if (error != nullptr) return std::unexpected(classify(GErrorPtr(error)));
  if (!removed) return std::unexpected(kErrorNotFound);
  return {};
}

}  // namespace murmo::platform
