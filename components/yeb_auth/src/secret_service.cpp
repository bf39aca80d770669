#include <libsecret/secret.h>

#include "yeb_auth/keychain.h"

namespace yeb_auth::keychain {

namespace {

const SecretSchema* schema() {
  // The attribute names mirror the keychain's generic-password fields, so one key names one item.
  static const SecretSchema s = {
      "dev.torvo.cli.Secret",
      SECRET_SCHEMA_NONE,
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

class SecretService final : public Backend {
 public:
  Outcome find(const std::string& key) const override {
    ErrorGuard err;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &err.e, "service", key.c_str(), "account",
                                               "", nullptr);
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
    return Answer{true, "", ""};
  }

  Outcome remove(const std::string& key) const override {
    ErrorGuard err;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &err.e, "service", key.c_str(), "account", "", nullptr);
    if (err.e) return failure(err.e);
    if (!removed) return Answer{false, "", std::string(MISSING_ITEM_TEXT)};
    return Answer{true, "", ""};
  }
};

}  // namespace

std::shared_ptr<const Backend> secret_service() { return std::make_shared<const SecretService>(); }

}  // namespace yeb_auth::keychain
