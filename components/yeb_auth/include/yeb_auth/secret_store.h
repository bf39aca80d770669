#pragma once
// Named secrets (the stored sign-in tokens and the OIDC client registration), one generic-password
// item of the user's keychain per key, reached through the keychain tool. A read the keychain cannot
// answer falls back to the key's row of the state database's `auth_kv` table, which holds copies
// stored there before; the store never writes that table.
//
// This build has no keychain of its own: the tool is the program the setting below names (the
// macOS path when unset), so a stand-in program can keep the items. It is run with the same
// arguments as on macOS.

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

  // The tool the setting names and the process-wide state database.
  static SecretStore new_();
  SecretStore(std::filesystem::path program, Database database)
      : program_(std::move(program)), database_(std::move(database)) {}

  // None when the key is stored nowhere.
  [[nodiscard]] base::Task<error::Result<std::optional<Secret>>> get(std::string key) const;
  // Writes the keychain only; the value reaches the tool on its standard input, never as an argument.
  [[nodiscard]] base::Task<error::Result<void>> set(std::string key, std::string value) const;
  // Removes the keychain item only; a missing item is a failure.
  [[nodiscard]] base::Task<error::Result<void>> delete_(std::string key) const;

  const std::filesystem::path& program() const { return program_; }

 private:
  std::filesystem::path program_;
  Database database_;
};

}  // namespace yeb_auth::secret_store
