#pragma once
// Bearer-token identity data. The text is held once and shared by every copy; it is wiped, whole
// capacity, when the last copy goes, and never rendered.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/secret.h"
#include "base/time.h"

namespace klt_tamber_runtime_api::client::identity::http {

class Token {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime_api::client::identity::http::Token";
  Token(std::string_view token, std::optional<base::SystemTime> expiration)
      : inner_(std::make_shared<const Inner>(Inner{base::SecretString(std::string(token)), expiration})) {}

  const std::string& token() const { return inner_->token.expose_secret(); }
  const std::optional<base::SystemTime>& expiration() const { return inner_->expiration; }

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Token").field("token", base::REDACTED).finish();
  }

 private:
  struct Inner {
    base::SecretString token;
    std::optional<base::SystemTime> expiration;
  };
  std::shared_ptr<const Inner> inner_;
};

}  // namespace klt_tamber_runtime_api::client::identity::http
