#include <libsecret/secret.h>

#include <string_view>

#include "yeb_auth/keychain.h"

namespace yeb_auth::keychain {

namespace {

constexpr const char* SCHEMA_NAME = "dev.torvo.cli.Secret";

// The attributes mirror the keychain's generic-password fields, so one key names one item.
SecretSchema schema_with(SecretSchemaFlags flags) {
  return SecretSchema{
      SCHEMA_NAME,
      flags,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
}

// Items are stored under this schema, whose name the keyring keeps as an attribute.
const SecretSchema* schema() {
  static const SecretSchema s = schema_with(SECRET_SCHEMA_NONE);
  return &s;
}

// An item is found and removed by its service and account alone, as a keychain item is: whichever
// program stored it (the command-line tools, `secret-tool store`, the former product), with this
// schema's name or with none.
const SecretSchema* any_schema() {
  static const SecretSchema s = schema_with(SECRET_SCHEMA_DONT_MATCH_NAME);
  return &s;
}

struct ErrorGuard {
  GError* e = nullptr;
  ~ErrorGuard() {
    if (e) g_error_free(e);
  }
};

// True when the failure means nothing serves secrets on the session bus (no bus at all, or no
// keyring registered on it), as opposed to a keyring that answered with a refusal.
bool no_service(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           e->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND || e->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           e->code == G_DBUS_ERROR_NO_SERVER || e->code == G_DBUS_ERROR_FILE_NOT_FOUND ||
           e->code == G_DBUS_ERROR_DISCONNECTED;
  }
  // Connecting to a bus that is not there fails with the socket's own error.
  return e->domain == G_IO_ERROR;
}

Answer failure(const GError* e) {
  if (no_service(e)) return Answer{false, "", std::string(NO_SECRET_SERVICE_TEXT)};
  return Answer{false, "", e->message ? e->message : "secret service error"};
}

// After a store: the items of `key` that another program stored without this schema's name are
// other items to the keyring and would stand beside the new value, so they go. Failures here leave
// an older copy that the next store removes.
void remove_other_copies(const std::string& key) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(key.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(""));
  ErrorGuard err;
  GList* items = secret_service_search_sync(
      nullptr, any_schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &err.e);
  g_hash_table_unref(attributes);
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    GHashTable* held = secret_item_get_attributes(item);
    const auto* name = static_cast<const char*>(g_hash_table_lookup(held, "xdg:schema"));
    if (name == nullptr || std::string_view(name) != SCHEMA_NAME) {
      ErrorGuard removal;
      secret_item_delete_sync(item, nullptr, &removal.e);
    }
    g_hash_table_unref(held);
  }
  g_list_free_full(items, g_object_unref);
}

class SecretService final : public Backend {
 public:
  Outcome find(const std::string& key) const override {
    ErrorGuard err;
    gchar* value = secret_password_lookup_sync(any_schema(), nullptr, &err.e, "service", key.c_str(),
                                               "account", "", nullptr);
    if (err.e) return failure(err.e);
    if (!value) return Answer{false, "", std::string(MISSING_ITEM_TEXT)};
    // The tool's form: the item and one line feed, which the store takes off again.
    Answer a{true, std::string(value) + "\n", ""};
    secret_password_free(value);
    return a;
  }

  Outcome add(const std::string& key, const std::string& value) const override {
    ErrorGuard err;
    const std::string label = "Torvo CLI: " + key;
    // Storing with the same attributes replaces the item's value in place.
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                   &err.e, "service", key.c_str(), "account", "", nullptr);
    if (err.e) return failure(err.e);
    if (!ok) return Answer{false, "", "the secret service refused to store the item"};
    remove_other_copies(key);
    return Answer{true, "", ""};
  }

  Outcome remove(const std::string& key) const override {
    ErrorGuard err;
    const gboolean removed = secret_password_clear_sync(any_schema(), nullptr, &err.e, "service", key.c_str(),
                                                        "account", "", nullptr);
    if (err.e) return failure(err.e);
    if (!removed) return Answer{false, "", std::string(MISSING_ITEM_TEXT)};
    return Answer{true, "", ""};
  }
};

}  // namespace

std::shared_ptr<const Backend> secret_service() { return std::make_shared<const SecretService>(); }

}  // namespace yeb_auth::keychain
