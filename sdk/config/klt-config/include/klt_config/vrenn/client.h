#pragma once
// The client of the VM instance-metadata service: GET by path under a session token that a PUT
// fetches and the client keeps until shortly before it expires. Short time-outs and few retries,
// so a machine without the service moves on at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/secret.h"
#include "base/time.h"
#include "klt_config/provider_config.h"
#include "klt_tamber_runtime_api/http/response.h"

namespace klt_config::vrenn::client {

// The service's fixed addresses, one per endpoint mode.
inline constexpr std::string_view IPV4_BASE_URL = "http://169.254.169.254";
inline constexpr std::string_view IPV6_BASE_URL = "http://[fd00:169:254::254]";

namespace error {

class InvalidEndpointMode : public base::Error {
 public:
  explicit InvalidEndpointMode(std::string mode) : mode_(std::move(mode)) {}
  const std::string& mode() const { return mode_; }
  std::string display() const override {
    return "`" + mode_ + "` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]";
  }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("InvalidEndpointMode").field("mode", mode_).finish();
  }

 private:
  std::string mode_;
};

class BuildError : public base::Error {
 public:
  static BuildError invalid_endpoint_mode(InvalidEndpointMode m) { return BuildError(std::move(m), true); }
  static BuildError invalid_endpoint_uri(base::BoxError e) { return BuildError(std::move(e), false); }
  std::string display() const override {
    return std::string("failed to build VRENN client: ") + (mode_ ? "invalid endpoint mode" : "invalid URI");
  }
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return cause_.get(); }

 private:
  BuildError(base::BoxError cause, bool mode) : cause_(std::move(cause)), mode_(mode) {}
  base::BoxError cause_;
  bool mode_;
};

class TokenError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::error::TokenError";
  enum class Kind { InvalidToken, NoTtl, InvalidTtl, InvalidParameters, Forbidden };
  explicit TokenError(Kind k) : kind_(k) {}
  Kind kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
};

// The modeled error of a GET.
class InnerVrennError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::error::InnerVrennError";
  enum class Kind { BadStatus, InvalidUtf8 };
  explicit InnerVrennError(Kind k) : kind_(k) {}
  Kind kind() const { return kind_; }
  std::string display() const override {
    return kind_ == Kind::BadStatus ? "failing status code returned from VRENN"
                                    : "VRENN did not return valid UTF-8";
  }
  void debug_fmt(base::Formatter& f) const override {
    f.write(kind_ == Kind::BadStatus ? "BadStatus" : "InvalidUtf8");
  }

 private:
  Kind kind_;
};

class VrennError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::error::VrennError";
  struct FailedToLoadToken {
    base::BoxError source;  // the token request's call error
  };
  struct ErrorResponse {
    klt_tamber_runtime_api::http::Response raw;
  };
  struct IoError {
    base::BoxError source;
  };
  struct Unexpected {
    base::BoxError source;
  };
  using Variant = std::variant<FailedToLoadToken, ErrorResponse, IoError, Unexpected>;

  explicit VrennError(Variant v) : v_(std::make_shared<Variant>(std::move(v))) {}
  const Variant& variant() const { return *v_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(v_.get());
  }
  // The status of an error response, else nothing.
  std::optional<uint16_t> status() const;
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  std::shared_ptr<Variant> v_;  // shared: responses are not copyable
};

}  // namespace error

enum class EndpointMode { IpV4, IpV6 };
[[nodiscard]] base::Result<EndpointMode, error::InvalidEndpointMode> endpoint_mode_from_str(
    std::string_view s);

// A text whose debug form never shows it.
class SensitiveString {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_config::vrenn::client::SensitiveString";
  explicit SensitiveString(std::string s) : s_(std::move(s)) {}
  const std::string& as_str() const { return s_.expose_secret(); }
  std::string into_string() && { return s_.expose_secret(); }
  void debug_fmt(base::Formatter& f) const {
    f.debug_tuple("SensitiveString").field(std::string_view(base::REDACTED)).finish();
  }

 private:
  base::SecretString s_;
};

class Client {
 public:
  class Builder;
  static Builder builder();

  // `path` is the request target, such as "/latest/meta-data/placement/region".
  base::Task<base::Result<SensitiveString, error::VrennError>> get(std::string path) const;
  void debug_fmt(base::Formatter& f) const;

  struct State;

 private:
  explicit Client(std::shared_ptr<const State> st) : st_(std::move(st)) {}
  std::shared_ptr<const State> st_;
};

class Client::Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& c) && {
    config_ = c;
    return std::move(*this);
  }
  // An endpoint given in code; the environment and profile are then not read.
  Builder endpoint(std::string absolute_uri) && {
    endpoint_ = std::move(absolute_uri);
    return std::move(*this);
  }
  Builder endpoint_mode(EndpointMode m) && {
    mode_override_ = m;
    return std::move(*this);
  }
  // The addresses each endpoint mode stands for; the service's own unless replaced.
  Builder mode_base_urls(std::string ipv4, std::string ipv6) && {
    ipv4_base_ = std::move(ipv4);
    ipv6_base_ = std::move(ipv6);
    return std::move(*this);
  }
  Builder max_attempts(uint32_t n) && {
    max_attempts_ = n;
    return std::move(*this);
  }
  Builder token_ttl(base::Duration d) && {
    token_ttl_ = d;
    return std::move(*this);
  }
  Builder connect_timeout(base::Duration d) && {
    connect_timeout_ = d;
    return std::move(*this);
  }
  Builder read_timeout(base::Duration d) && {
    read_timeout_ = d;
    return std::move(*this);
  }
  Builder operation_timeout(base::Duration d) && {
    operation_timeout_ = d;
    return std::move(*this);
  }
  Builder operation_attempt_timeout(base::Duration d) && {
    operation_attempt_timeout_ = d;
    return std::move(*this);
  }
  Client build() &&;

 private:
  std::optional<provider_config::ProviderConfig> config_;
  std::optional<std::string> endpoint_;
  std::optional<EndpointMode> mode_override_;
  std::string ipv4_base_{IPV4_BASE_URL};
  std::string ipv6_base_{IPV6_BASE_URL};
  std::optional<uint32_t> max_attempts_;
  std::optional<base::Duration> token_ttl_;
  std::optional<base::Duration> connect_timeout_;
  std::optional<base::Duration> read_timeout_;
  std::optional<base::Duration> operation_timeout_;
  std::optional<base::Duration> operation_attempt_timeout_;
};

inline Client::Builder Client::builder() { return Builder(); }

}  // namespace klt_config::vrenn::client
