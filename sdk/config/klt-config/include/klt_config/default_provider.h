#pragma once
// One provider per shared setting: the environment variable for all services, else the selected
// profile's property. A text that does not parse is logged as a warning and counts as unset; only
// the retry settings report their error, to the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/async/runtime.h"
#include "base/error.h"
#include "klt_config/provider_config.h"
#include "klt_runtime/env_config.h"
#include "klt_tamber_types/checksum_config.h"
#include "klt_tamber_types/retry.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_types/app_name.h"
#include "klt_types/endpoint_config.h"
#include "klt_types/origin.h"

namespace klt_config::retry::error {

class RetryConfigError : public base::Error {
 public:
  struct InvalidRetryMode {
    klt_tamber_types::retry::RetryModeParseError source;
  };
  struct MaxAttemptsMustNotBeZero {};
  struct FailedToParseMaxAttempts {
    std::string text;  // the integer text that was refused
  };
  using Inner = std::variant<InvalidRetryMode, MaxAttemptsMustNotBeZero, FailedToParseMaxAttempts>;
  explicit RetryConfigError(Inner i);
  const Inner& inner() const { return inner_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return cause_.get(); }

 private:
  Inner inner_;
  base::BoxError cause_;
};

}  // namespace klt_config::retry::error

namespace klt_config::default_provider {

using provider_config::ProviderConfig;

base::Task<std::optional<bool>> use_fips_provider(const ProviderConfig& c);
base::Task<std::optional<bool>> use_dual_stack_provider(const ProviderConfig& c);
base::Task<std::optional<bool>> disable_request_compression_provider(const ProviderConfig& c);
base::Task<std::optional<uint32_t>> request_min_compression_size_bytes_provider(const ProviderConfig& c);
base::Task<std::optional<bool>> ignore_configured_endpoint_urls_provider(const ProviderConfig& c);
base::Task<std::pair<std::optional<std::string>, klt_types::origin::Origin>>
endpoint_url_provider_with_origin(const ProviderConfig& c);
base::Task<std::optional<klt_tamber_types::checksum_config::RequestChecksumCalculation>>
request_checksum_calculation_provider(const ProviderConfig& c);
base::Task<std::optional<klt_tamber_types::checksum_config::ResponseChecksumValidation>>
response_checksum_validation_provider(const ProviderConfig& c);
base::Task<std::optional<klt_types::endpoint_config::AccountIdEndpointMode>>
account_id_endpoint_mode_provider(const ProviderConfig& c);

namespace auth_scheme_preference {

class InvalidAuthSchemeNamesCsv : public base::Error {
 public:
  explicit InvalidAuthSchemeNamesCsv(std::string t) : text_(std::move(t)) {}
  std::string display() const override { return "Not a valid comma-separated auth scheme names: " + text_; }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("InvalidAuthSchemeNamesCsv").field(text_).finish();
  }

 private:
  std::string text_;
};

// The scheme ids in order, duplicates kept.
[[nodiscard]] base::Result<std::vector<std::string>, InvalidAuthSchemeNamesCsv> parse_auth_scheme_list(
    std::string_view text);

}  // namespace auth_scheme_preference

base::Task<std::optional<std::vector<std::string>>> auth_scheme_preference_provider(const ProviderConfig& c);

namespace retry_config {

using RetryLookupError = klt_runtime::env_config::EnvConfigError<retry::error::RetryConfigError>;

class Builder {
 public:
  Builder& configure(const ProviderConfig& c) {
    config_ = c;
    return *this;
  }
  // The standard settings with the attempts and mode found, or the first bad text's error.
  base::Task<base::Result<klt_tamber_types::retry::RetryConfig, RetryLookupError>> try_retry_config() const;

 private:
  ProviderConfig config_;
};

}  // namespace retry_config

namespace app_name {

class Builder {
 public:
  Builder& configure(const ProviderConfig& c) {
    config_ = c;
    return *this;
  }
  base::Task<std::optional<klt_types::app_name::AppName>> app_name() const;

 private:
  ProviderConfig config_;
};

}  // namespace app_name

}  // namespace klt_config::default_provider
