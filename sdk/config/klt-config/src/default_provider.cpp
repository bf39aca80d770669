#include "klt_config/default_provider.h"

#include <charconv>
#include <functional>

#include "base/log.h"
#include "base/utf8.h"
#include "klt_config/environment.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::retry::error {

namespace {
// The integer-parse failure inside FailedToParseMaxAttempts, kept as its cause.
class ParseIntError : public base::Error {
 public:
  explicit ParseIntError(std::string why) : why_(std::move(why)) {}
  std::string display() const override { return why_; }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ParseIntError").field("kind", why_).finish();
  }

 private:
  std::string why_;
};

class ModeError : public base::Error {
 public:
  explicit ModeError(klt_tamber_types::retry::RetryModeParseError e) : e_(std::move(e)) {}
  std::string display() const override { return e_.display(); }
  void debug_fmt(base::Formatter& f) const override { f.debug(e_); }

 private:
  klt_tamber_types::retry::RetryModeParseError e_;
};
}  // namespace

RetryConfigError::RetryConfigError(Inner i) : inner_(std::move(i)) {
  if (auto* m = std::get_if<InvalidRetryMode>(&inner_)) cause_ = ModeError(m->source);
  if (auto* p = std::get_if<FailedToParseMaxAttempts>(&inner_)) {
    std::string_view t = p->text;
    const std::string why = t.empty() ? "cannot parse integer from empty string"
                            : t.find_first_not_of("+0123456789") != std::string_view::npos || t == "+"
                                ? "invalid digit found in string"
                                : "number too large to fit in target type";
    cause_ = ParseIntError(why);
  }
}

std::string RetryConfigError::display() const {
  if (std::holds_alternative<InvalidRetryMode>(inner_)) return "invalid retry configuration";
  if (std::holds_alternative<MaxAttemptsMustNotBeZero>(inner_)) {
    return "invalid configuration: It is invalid to set max attempts to 0. Unset it or set it to an integer "
           "greater "
           "than or equal to one.";
  }
  return "failed to parse max attempts";
}

void RetryConfigError::debug_fmt(base::Formatter& f) const {
  if (auto* m = std::get_if<InvalidRetryMode>(&inner_)) {
    f.debug_struct("InvalidRetryMode").field("source", m->source).finish();
  } else if (std::holds_alternative<MaxAttemptsMustNotBeZero>(inner_)) {
    f.write("MaxAttemptsMustNotBeZero");
  } else {
    f.debug_struct("FailedToParseMaxAttempts")
        .field_with("source", [&](base::Formatter& g) { g.debug(*cause_); })
        .finish();
  }
}

}  // namespace klt_config::retry::error

namespace klt_config::default_provider {

namespace {

using klt_runtime::env_config::EnvConfigValue;

template <class T, class E>
using Parser = std::function<base::Result<T, E>(std::string_view)>;

template <class E>
void warn(std::string_view target, std::string_view message,
          const klt_runtime::env_config::EnvConfigError<E>& e) {
  BASE_WARN(target, message, base::log::disp("err", klt_tamber_types::error::DisplayErrorContext(e)));
}

template <class T, class E>
base::Task<std::optional<T>> common(const ProviderConfig& c, std::string env, std::string key,
                                    Parser<T, E> parser, std::string_view target, std::string_view warning) {
  auto task = c.profile();
  const auto* sections = co_await std::move(task);
  auto got =
      EnvConfigValue().env(std::string(env)).profile(std::string(key)).validate(c.env(), sections, parser);
  if (!got) {
    warn(target, warning, got.error());
    co_return std::nullopt;
  }
  co_return std::move(*got);
}

// Parsers whose error type is not a base::Error get a thin one, so the lookup error can name it.
template <class E>
class Wrapped : public base::Error {
 public:
  explicit Wrapped(E e) : e_(std::move(e)) {}
  std::string display() const override { return e_.display(); }
  void debug_fmt(base::Formatter& f) const override { f.debug(e_); }

 private:
  E e_;
};

template <class T, class E>
Parser<T, Wrapped<E>> wrap(base::Result<T, E> (*fn)(std::string_view)) {
  return [fn](std::string_view t) -> base::Result<T, Wrapped<E>> {
    auto r = fn(t);
    if (!r) return base::err(Wrapped<E>(std::move(r.error())));
    return std::move(*r);
  };
}

// The parsers live as long as the program: the providers' tasks refer to them.
const Parser<bool, environment::InvalidSettingText> BOOL = environment::parse_bool;
const Parser<uint32_t, environment::InvalidSettingText> UINT = environment::parse_uint;
const auto REQUEST_CHECKSUM = wrap(&klt_tamber_types::checksum_config::parse_request_checksum_calculation);
const auto RESPONSE_CHECKSUM = wrap(&klt_tamber_types::checksum_config::parse_response_checksum_validation);
const Parser<klt_types::endpoint_config::AccountIdEndpointMode,
             klt_types::endpoint_config::AccountIdEndpointModeParseError>
    ACCOUNT_ID_MODE = klt_types::endpoint_config::parse_account_id_endpoint_mode;

}  // namespace

base::Task<std::optional<bool>> use_fips_provider(const ProviderConfig& c) {
  return common(c, "KLT_USE_FIPS_ENDPOINT", "use_fips_endpoint", BOOL,
                "klt_config::default_provider::use_fips", "invalid value for FIPS setting");
}

base::Task<std::optional<bool>> use_dual_stack_provider(const ProviderConfig& c) {
  return common(c, "KLT_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint", BOOL,
                "klt_config::default_provider::use_dual_stack", "invalid value for dual-stack setting");
}

base::Task<std::optional<bool>> disable_request_compression_provider(const ProviderConfig& c) {
  return common(c, "KLT_DISABLE_REQUEST_COMPRESSION", "disable_request_compression", BOOL,
                "klt_config::default_provider::disable_request_compression",
                "invalid value for `disable request compression` setting");
}

base::Task<std::optional<uint32_t>> request_min_compression_size_bytes_provider(const ProviderConfig& c) {
  return common(c, "KLT_REQUEST_MIN_COMPRESSION_SIZE_BYTES", "request_min_compression_size_bytes", UINT,
                "klt_config::default_provider::request_min_compression_size_bytes",
                "invalid value for `request minimum compression size bytes` setting");
}

base::Task<std::optional<bool>> ignore_configured_endpoint_urls_provider(const ProviderConfig& c) {
  return common(c, "KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "ignore_configured_endpoint_urls", BOOL,
                "klt_config::default_provider::ignore_configured_endpoint_urls",
                "invalid value for 'ignore configured endpoint URLs' setting");
}

base::Task<std::pair<std::optional<std::string>, klt_types::origin::Origin>>
endpoint_url_provider_with_origin(const ProviderConfig& c) {
  auto task = c.profile();
  const auto* sections = co_await std::move(task);
  const Parser<std::string, environment::InvalidSettingText> parser = environment::parse_url;
  auto got = EnvConfigValue()
                 .env("KLT_ENDPOINT_URL")
                 .profile("endpoint_url")
                 .validate_and_return_origin(c.env(), sections, parser);
  if (!got) {
    warn("klt_config::default_provider::endpoint_url", "invalid value for endpoint URL setting", got.error());
    co_return std::pair{std::optional<std::string>(), klt_types::origin::Origin()};
  }
  co_return std::move(*got);
}

base::Task<std::optional<klt_tamber_types::checksum_config::RequestChecksumCalculation>>
request_checksum_calculation_provider(const ProviderConfig& c) {
  return common(c, "KLT_REQUEST_CHECKSUM_CALCULATION", "request_checksum_calculation", REQUEST_CHECKSUM,
                "klt_config::default_provider::checksums",
                "invalid value for request_checksum_calculation setting");
}

base::Task<std::optional<klt_tamber_types::checksum_config::ResponseChecksumValidation>>
response_checksum_validation_provider(const ProviderConfig& c) {
  return common(c, "KLT_RESPONSE_CHECKSUM_VALIDATION", "response_checksum_validation", RESPONSE_CHECKSUM,
                "klt_config::default_provider::checksums",
                "invalid value for response_checksum_validation setting");
}

base::Task<std::optional<klt_types::endpoint_config::AccountIdEndpointMode>>
account_id_endpoint_mode_provider(const ProviderConfig& c) {
  return common(c, "KLT_ACCOUNT_ID_ENDPOINT_MODE", "account_id_endpoint_mode", ACCOUNT_ID_MODE,
                "klt_config::default_provider::account_id_endpoint_mode",
                "invalid value for `AccountIdEndpointMode`");
}

namespace auth_scheme_preference {

base::Result<std::vector<std::string>, InvalidAuthSchemeNamesCsv> parse_auth_scheme_list(
    std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string_view part = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    part = base::utf8::trim_white_space(part);
    std::string name;
    for (char ch : part) {
      if (ch != ' ' && ch != '\t') name += ch;
    }
    if (name.empty())
      return base::err(InvalidAuthSchemeNamesCsv("Empty name found in `" + std::string(text) + "`."));
    if (const size_t hash = name.rfind('#'); hash != std::string::npos) name = name.substr(hash + 1);
    out.push_back(name == "no_auth" ? "noAuth" : name);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace auth_scheme_preference

namespace {
const Parser<std::vector<std::string>, auth_scheme_preference::InvalidAuthSchemeNamesCsv> AUTH_SCHEMES =
    auth_scheme_preference::parse_auth_scheme_list;
}  // namespace

base::Task<std::optional<std::vector<std::string>>> auth_scheme_preference_provider(const ProviderConfig& c) {
  return common(c, "KLT_AUTH_SCHEME_PREFERENCE", "auth_scheme_preference", AUTH_SCHEMES,
                "klt_config::default_provider::auth_scheme_preference",
                "invalid value for `AuthSchemePreference`");
}

namespace retry_config {

base::Task<base::Result<klt_tamber_types::retry::RetryConfig, RetryLookupError>> Builder::try_retry_config()
    const {
  using retry::error::RetryConfigError;
  auto task = config_.profile();
  const auto* sections = co_await std::move(task);
  const Parser<uint32_t, RetryConfigError> attempts_parser =
      [](std::string_view t) -> base::Result<uint32_t, RetryConfigError> {
    auto n = environment::parse_uint(t);
    if (!n) return base::err(RetryConfigError(RetryConfigError::FailedToParseMaxAttempts{std::string(t)}));
    if (*n == 0) return base::err(RetryConfigError(RetryConfigError::MaxAttemptsMustNotBeZero{}));
    return *n;
  };
  const Parser<klt_tamber_types::retry::RetryMode, RetryConfigError> mode_parser =
      [](std::string_view t) -> base::Result<klt_tamber_types::retry::RetryMode, RetryConfigError> {
    auto m = klt_tamber_types::retry::parse_retry_mode(t);
    if (!m) return base::err(RetryConfigError(RetryConfigError::InvalidRetryMode{std::move(m.error())}));
    return *m;
  };
  auto attempts = EnvConfigValue()
                      .env("KLT_MAX_ATTEMPTS")
                      .profile("max_attempts")
                      .validate(config_.env(), sections, attempts_parser);
  auto mode = EnvConfigValue()
                  .env("KLT_RETRY_MODE")
                  .profile("retry_mode")
                  .validate(config_.env(), sections, mode_parser);
  if (!attempts) co_return base::err(std::move(attempts.error()));
  if (!mode) co_return base::err(std::move(mode.error()));
  auto out = klt_tamber_types::retry::RetryConfig::standard();
  if (*attempts) out.with_max_attempts(**attempts);
  if (*mode) out.with_retry_mode(**mode);
  co_return out;
}

}  // namespace retry_config

namespace app_name {

base::Task<std::optional<klt_types::app_name::AppName>> Builder::app_name() const {
  using klt_types::app_name::AppName;
  using klt_types::app_name::InvalidAppName;
  const Parser<AppName, InvalidAppName> parser = [](std::string_view t) {
    return AppName::try_new(std::string(t));
  };
  auto task = config_.profile();
  const auto* sections = co_await std::move(task);
  auto got = EnvConfigValue()
                 .env("KLT_SDK_UA_APP_ID")
                 .profile("sdk_ua_app_id")
                 .validate(config_.env(), sections, parser);
  if (got && !*got) got = EnvConfigValue().profile("sdk-ua-app-id").validate(config_.env(), sections, parser);
  if (!got) {
    warn("klt_config::default_provider::app_name", "invalid value for App Name setting", got.error());
    co_return std::nullopt;
  }
  co_return std::move(*got);
}

}  // namespace app_name

}  // namespace klt_config::default_provider
