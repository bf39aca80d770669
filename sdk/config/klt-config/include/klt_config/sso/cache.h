#pragma once
// The SSO token cache: one small JSON file per SSO sign-in under ~/.klt/sso/cache, named by the
// SHA-1 of the session name (or of the start URL for sign-ins without a session). Other tools read
// and write the same files, so names, member order and time form are kept exactly.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/io_error.h"
#include "base/result.h"
#include "base/secret.h"
#include "base/time.h"
#include "klt_types/os_shim_internal.h"

namespace klt_config::sso::cache {

// One cache file's record. The three secrets are wiped with every copy.
struct CachedSsoToken {
  base::SecretString access_token{};
  std::optional<std::string> client_id{};
  std::optional<base::SecretString> client_secret{};
  base::SystemTime expires_at{};
  std::optional<base::SecretString> refresh_token{};
  std::optional<std::string> region{};
  std::optional<base::SystemTime> registration_expires_at{};
  std::optional<std::string> start_url{};

  void debug_fmt(base::Formatter& f) const;
};

class CachedSsoTokenError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_config::sso::cache::CachedSsoTokenError";
  struct FailedToFormatDateTime {
    base::BoxError source;
  };
  struct InvalidField {
    std::string_view field;
    base::BoxError source;
  };
  struct IoError {
    std::string_view what;
    std::string path;
    base::IoError source;
  };
  struct JsonError {
    base::BoxError source;
  };
  struct MissingField {
    std::string_view field;
  };
  struct NoHomeDirectory {};
  struct Other {
    std::string message;
  };
  using Kind = std::variant<FailedToFormatDateTime, InvalidField, IoError, JsonError, MissingField,
                            NoHomeDirectory, Other>;

  explicit CachedSsoTokenError(Kind k) : kind_(std::move(k)) {}
  static CachedSsoTokenError other(std::string message) {
    return CachedSsoTokenError(Other{std::move(message)});
  }
  static CachedSsoTokenError json(base::BoxError source) {
    return CachedSsoTokenError(JsonError{std::move(source)});
  }
  const Kind& kind() const { return kind_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(kind_);
  }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Kind kind_;
};

// home + "/.klt/sso/cache/" + hex SHA-1 of `identifier` + ".json"; no second slash after a home
// that ends in one. Pure.
std::string cached_token_path(std::string_view identifier, std::string_view home);

[[nodiscard]] base::Result<CachedSsoToken, CachedSsoTokenError> parse_cached_token(std::string_view bytes);

// Reads the file of `identifier` under the home folder `env` names.
base::Task<base::Result<CachedSsoToken, CachedSsoTokenError>> load_cached_token(
    klt_types::os_shim_internal::Env env, klt_types::os_shim_internal::Fs fs, std::string identifier);

// The compact JSON text a record is stored as; the caller wipes it.
[[nodiscard]] base::Result<base::SecretString, CachedSsoTokenError> serialize_cached_token(
    const CachedSsoToken& token);

// Rewrites the file of `identifier` whole (owner-only, replaced by rename); its folder must exist.
base::Task<base::Result<void, CachedSsoTokenError>> save_cached_token(klt_types::os_shim_internal::Env env,
                                                                      klt_types::os_shim_internal::Fs fs,
                                                                      std::string identifier,
                                                                      CachedSsoToken token);

}  // namespace klt_config::sso::cache
