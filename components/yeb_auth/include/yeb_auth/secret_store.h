#pragma once
// Named secrets (the stored sign-in tokens and the OIDC client registration), one item of the
// user's keychain per key. A read the keychain cannot answer falls back to the key's row of the
// state database's `auth_kv` table, which holds copies stored there by older versions; the store
// never writes that table, so no secret lands in it in the clear, and a delete removes the key's
// row too, so a deleted secret never comes back from it.
//
// The keychain is the desktop's Secret Service, or the keychain tool when the setting below names
// one (a stand-in program in tests; the macOS tool takes the same arguments).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/secret.h"
#include "yeb_auth/error.h"
#include "yeb_auth/keychain.h"
#include "yeb_settings/sqlite.h"

namespace yeb_auth::secret_store {

inline constexpr std::string_view SECURITY_PROGRAM_SETTING = "keychain.securityProgram";
inline constexpr const char* DEFAULT_SECURITY_PROGRAM = "/usr/bin/security";
// The part of the tool's failure text that means the item does not exist.
inline constexpr std::string_view NOT_FOUND_TEXT = "could not be found";

// One secret value; its debug form never shows it.
class Secret {
 public:
  explicit Secret(std::string value) : value_(std::move(value)) {}
  const std::string& expose() const { return value_.expose_secret(); }
  void debug_fmt(base::Formatter& f) const { f.write("Secret"); }
  friend bool operator==(const Secret& a, const Secret& b) { return a.value_ == b.value_; }

 private:
  base::SecretString value_;
};

class SecretStore {
 public:
  using Database =
      std::function<const base::Result<yeb_settings::sqlite::Db, yeb_settings::error::DbOpenError>&()>;

  // The keychain tool the setting names, else the Secret Service; the process-wide state database.
  static SecretStore new_();
  SecretStore(std::shared_ptr<const keychain::Backend> keychain, Database database)
      : keychain_(std::move(keychain)), database_(std::move(database)) {}
  // The keychain tool at `program`.
  SecretStore(std::filesystem::path program, Database database)
      : SecretStore(keychain::security_tool(std::move(program)), std::move(database)) {}

  // None when the key is stored nowhere.
  [[nodiscard]] base::Task<error::Result<std::optional<Secret>>> get(std::string key) const;
  // Writes the keychain only; the value never reaches a command line.
  [[nodiscard]] base::Task<error::Result<void>> set(std::string key, std::string value) const;
  // Removes the keychain item and the key's `auth_kv` row; a missing item is a failure.
  [[nodiscard]] base::Task<error::Result<void>> delete_(std::string key) const;

  const keychain::Backend& keychain() const { return *keychain_; }

 private:
  std::shared_ptr<const keychain::Backend> keychain_;
  Database database_;
};

}  // namespace yeb_auth::secret_store
