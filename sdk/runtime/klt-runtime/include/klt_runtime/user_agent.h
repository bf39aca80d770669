#pragma once
// The user-agent model: the SDK, API, OS, language, execution environment, metrics, frameworks,
// metadata and app name a request reports, and the two header texts made from them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_runtime/user_agent/metrics.h"
#include "klt_types/app_name.h"
#include "klt_types/os_shim_internal.h"

namespace klt_runtime::user_agent {

// Allowed in free-form metadata: ASCII letters and digits and !#$%&'*+-.^_`|~.
class InvalidMetadataValue final : public base::Error {
 public:
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override { f.write("InvalidMetadataValue"); }
};

[[nodiscard]] base::Result<std::string, InvalidMetadataValue> validate_metadata(std::string value);

struct SdkMetadata {
  std::string_view name;
  std::string_view version;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

struct UaMetadata {
  std::string_view version;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

struct ApiMetadata {
  static constexpr std::string_view TYPE_PATH = "klt_runtime::user_agent::ApiMetadata";
  std::string service_id;
  std::string_view version;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

enum class OsFamily { Windows, Linux, Macos, Android, Ios, Other };
std::string_view os_family_text(OsFamily f);
// The family this program is built for.
OsFamily build_os_family();

struct OsMetadata {
  OsFamily os_family;
  std::optional<std::string> version;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

// One validated metadata value, written "md/<value>".
class AdditionalMetadata {
 public:
  [[nodiscard]] static base::Result<AdditionalMetadata, InvalidMetadataValue> new_(std::string value);
  std::string_view value() const { return value_; }
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;

 private:
  explicit AdditionalMetadata(std::string v) : value_(std::move(v)) {}
  std::string value_;
};

// Each item after one space.
struct AdditionalMetadataList {
  std::vector<AdditionalMetadata> items;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

struct LanguageMetadata {
  std::string_view lang;
  std::string_view version;
  AdditionalMetadataList extras;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

struct ExecEnvMetadata {
  std::string name;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

struct FrameworkMetadata {
  std::string name;
  std::optional<std::string> version;
  AdditionalMetadataList additional;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

class KltUserAgent {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_runtime::user_agent::KltUserAgent";

  static KltUserAgent new_from_environment(const klt_types::os_shim_internal::Env& env, ApiMetadata api);

  KltUserAgent& set_app_name(klt_types::app_name::AppName name) {
    app_name_ = std::move(name);
    return *this;
  }
  KltUserAgent& add_business_metric(metrics::BusinessMetric m) {
    business_metrics_.push(m);
    return *this;
  }
  metrics::BusinessMetrics& business_metrics() { return business_metrics_; }
  KltUserAgent& add_additional_metadata(AdditionalMetadata m) {
    additional_metadata_.push_back(std::move(m));
    return *this;
  }
  KltUserAgent& add_framework_metadata(FrameworkMetadata m) {
    framework_metadata_.push_back(std::move(m));
    return *this;
  }

  // "x-blv-user-agent".
  std::string klt_ua_header() const;
  // "user-agent": SDK, OS and language only.
  std::string ua_header() const;

  void debug_fmt(base::Formatter& f) const;

 private:
  KltUserAgent() = default;
  SdkMetadata sdk_metadata_;
  UaMetadata ua_metadata_;
  ApiMetadata api_metadata_;
  OsMetadata os_metadata_;
  LanguageMetadata language_metadata_;
  std::optional<ExecEnvMetadata> exec_env_metadata_;
  metrics::BusinessMetrics business_metrics_;
  std::vector<FrameworkMetadata> framework_metadata_;
  std::optional<klt_types::app_name::AppName> app_name_;
  std::optional<AdditionalMetadata> build_env_additional_metadata_;
  std::vector<AdditionalMetadata> additional_metadata_;
};

}  // namespace klt_runtime::user_agent
