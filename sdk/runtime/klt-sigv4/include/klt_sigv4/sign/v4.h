#pragma once
// The version 4 signing parameters, the signing-key chain and the signature.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_sigv4/http_request/settings.h"
#include "klt_tamber_runtime_api/client/identity.h"

namespace klt_sigv4::sign::v4 {

using klt_tamber_runtime_api::client::identity::Identity;

// The parameters borrow the identity, region and name for the duration of one signing.
struct SigningParams {
  const Identity& identity;
  std::string_view region;
  std::string_view name;
  base::SystemTime time;
  http_request::SigningSettings settings;

  void debug_fmt(base::Formatter& f) const;
};

namespace signing_params {

struct BuildError {
  std::string_view reason;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("BuildError").field("reason", reason).finish(); }
  void display_fmt(base::Formatter& f) const { f.write(reason); }
};

class Builder {
 public:
  Builder& identity(const Identity& i) {
    identity_ = &i;
    return *this;
  }
  Builder& region(std::string_view r) {
    region_ = r;
    return *this;
  }
  Builder& name(std::string_view n) {
    name_ = n;
    return *this;
  }
  Builder& time(base::SystemTime t) {
    time_ = t;
    return *this;
  }
  Builder& settings(http_request::SigningSettings s) {
    settings_ = std::move(s);
    return *this;
  }
  [[nodiscard]] base::Result<SigningParams, BuildError> build() const;

 private:
  const Identity* identity_ = nullptr;
  std::optional<std::string_view> region_;
  std::optional<std::string_view> name_;
  std::optional<base::SystemTime> time_;
  std::optional<http_request::SigningSettings> settings_;
};

}  // namespace signing_params

using SigningKey = std::array<uint8_t, 32>;

// HMAC chain keyed with "KLT4" + secret over the UTC date, the region, the service and
// "klt4_request".
SigningKey generate_signing_key(std::string_view secret, base::SystemTime time, std::string_view region,
                                std::string_view service);
// HMAC-SHA-256 of `bytes` under the key, as 64 lower-case hex digits.
std::string calculate_signature(const SigningKey& signing_key, std::string_view bytes);
// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex_string(std::span<const uint8_t> bytes);

// "YYYYMMDD" and "YYYYMMDDTHHMMSSZ" of the time in UTC, fractions dropped.
std::string format_date(base::SystemTime t);
std::string format_date_time(base::SystemTime t);

}  // namespace klt_sigv4::sign::v4
