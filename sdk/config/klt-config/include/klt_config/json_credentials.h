#pragma once
// The flat JSON credential document that the instance-metadata service and the container
// endpoint hand out, and the one-level object walk the credential process reads its answer with.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"
#include "base/time.h"
#include "klt_tamber_json/deserialize/token.h"

namespace klt_config::json_credentials {

class InvalidJsonCredentials : public base::Error {
 public:
  enum class Kind { JsonError, MissingField, InvalidField, Other };

  static InvalidJsonCredentials json_error(base::BoxError e) {
    return {Kind::JsonError, {}, std::move(e), {}};
  }
  static InvalidJsonCredentials json_error(std::string message) {
    return json_error(base::BoxError(base::StringError(std::move(message))));
  }
  static InvalidJsonCredentials missing_field(std::string_view field) {
    return {Kind::MissingField, field, {}, {}};
  }
  static InvalidJsonCredentials invalid_field(std::string_view field, base::BoxError err) {
    return {Kind::InvalidField, field, std::move(err), {}};
  }
  static InvalidJsonCredentials invalid_field(std::string_view field, std::string err) {
    return invalid_field(field, base::BoxError(base::StringError(std::move(err))));
  }
  static InvalidJsonCredentials other(std::string message) {
    return {Kind::Other, {}, {}, std::move(message)};
  }

  Kind kind() const { return kind_; }
  std::string_view field() const { return field_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  InvalidJsonCredentials(Kind k, std::string_view field, base::BoxError err, std::string message)
      : kind_(k), field_(field), err_(std::move(err)), message_(std::move(message)) {}
  Kind kind_;
  std::string_view field_;
  base::BoxError err_;
  std::string message_;
};

using Token = klt_tamber_json::deserialize::token::Token;
using Handler =
    std::function<base::Result<void, InvalidJsonCredentials>(std::string_view key, const Token& value)>;

// Hands every member name (unescaped) and the first token of its value to `handler`, then skips
// the value whole. The input must be exactly one object.
[[nodiscard]] base::Result<void, InvalidJsonCredentials> json_parse_loop(std::string_view input,
                                                                         const Handler& handler);

// A member whose string value is kept: the name is matched in any ASCII case, the value
// unescaped, and a later occurrence replaces an earlier one.
struct StringSlot {
  std::string_view key;
  std::optional<std::string>* slot;
};
[[nodiscard]] base::Result<void, InvalidJsonCredentials> fill_string_slot(std::span<const StringSlot> slots,
                                                                          std::string_view key,
                                                                          const Token& value);

struct DocumentCredentials {
  std::string access_key_id;
  base::SecretString secret_access_key;
  base::SecretString session_token;
  std::optional<std::string> account_id;
  base::SystemTime expiration;
};
struct DocumentServiceError {
  std::string code;
  std::string message;
};
using CredentialDocument = std::variant<DocumentCredentials, DocumentServiceError>;

[[nodiscard]] base::Result<CredentialDocument, InvalidJsonCredentials> parse_json_credentials(
    std::string_view text);

}  // namespace klt_config::json_credentials
