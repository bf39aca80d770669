#pragma once
// Business metrics: the SDK features a request used, each reported by a short id in the user agent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/type_id.h"
#include "klt_credential_types/credential_feature.h"
#include "klt_tamber_runtime/client/sdk_feature.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_runtime::user_agent::metrics {

// The order is the wire format: a variant's id is its position's id.
#define KLT_BUSINESS_METRICS(X)         \
  X(ResourceModel)                      \
  X(Waiter)                             \
  X(Paginator)                          \
  X(RetryModeLegacy)                    \
  X(RetryModeStandard)                  \
  X(RetryModeAdaptive)                  \
  X(PelkinTransfer)                     \
  X(PelkinCryptoV1n)                    \
  X(PelkinCryptoV2)                     \
  X(PelkinExpressBucket)                \
  X(PelkinAccessGrants)                 \
  X(GzipRequestCompression)             \
  X(ProtocolRpcV2Cbor)                  \
  X(EndpointOverride)                   \
  X(AccountIdEndpoint)                  \
  X(AccountIdModePreferred)             \
  X(AccountIdModeDisabled)              \
  X(AccountIdModeRequired)              \
  X(Sigv4aSigning)                      \
  X(ResolvedAccountId)                  \
  X(FlexibleChecksumsReqCrc32)          \
  X(FlexibleChecksumsReqCrc32c)         \
  X(FlexibleChecksumsReqCrc64)          \
  X(FlexibleChecksumsReqSha1)           \
  X(FlexibleChecksumsReqSha256)         \
  X(FlexibleChecksumsReqWhenSupported)  \
  X(FlexibleChecksumsReqWhenRequired)   \
  X(FlexibleChecksumsResWhenSupported)  \
  X(FlexibleChecksumsResWhenRequired)   \
  X(OrvMapper)                          \
  X(CredentialsCode)                    \
  X(CredentialsJvmSystemProperties)     \
  X(CredentialsEnvVars)                 \
  X(CredentialsEnvVarsParvanWebIdToken) \
  X(CredentialsParvanAssumeRole)        \
  X(CredentialsParvanAssumeRoleSaml)    \
  X(CredentialsParvanAssumeRoleWebId)   \
  X(CredentialsParvanFederationToken)   \
  X(CredentialsParvanSessionToken)      \
  X(CredentialsProfile)                 \
  X(CredentialsProfileSourceProfile)    \
  X(CredentialsProfileNamedProvider)    \
  X(CredentialsProfileParvanWebIdToken) \
  X(CredentialsProfileSso)              \
  X(CredentialsSso)                     \
  X(CredentialsProfileSsoLegacy)        \
  X(CredentialsSsoLegacy)               \
  X(CredentialsProfileProcess)          \
  X(CredentialsProcess)                 \
  X(CredentialsTessil2ConfigFile)       \
  X(CredentialsKltSdkStore)             \
  X(CredentialsHttp)                    \
  X(CredentialsVrenn)                   \
  X(SsoLoginDevice)                     \
  X(SsoLoginAuth)                       \
  X(BearerServiceEnvVars)

enum class BusinessMetric {
#define KLT_BM_VARIANT(name) name,
  KLT_BUSINESS_METRICS(KLT_BM_VARIANT)
#undef KLT_BM_VARIANT
};
inline constexpr size_t BUSINESS_METRIC_COUNT = 56;

std::string_view name_of(BusinessMetric m);
void debug_fmt(base::Formatter& f, BusinessMetric m);
// The id from the process-wide table, built on first use.
std::string_view id_of(BusinessMetric m);

// "A" .. "Z", "a" .. "z", "0" .. "9", "+", "-", then "AA", "AB", ...
class Base64Iterator {
 public:
  std::string next();

 private:
  std::vector<uint8_t> digits_{0};  // least significant first
};

class BusinessMetrics {
 public:
  void push(BusinessMetric m) { metrics_.push_back(m); }
  bool empty() const { return metrics_.empty(); }
  const std::vector<BusinessMetric>& metrics() const { return metrics_; }
  // "m/" and the ids joined by ",", cut at a comma to at most 1024 bytes of ids.
  std::string to_string() const;
  void display_fmt(base::Formatter& f) const { f.write(to_string()); }
  void debug_fmt(base::Formatter& f) const;

 private:
  std::vector<BusinessMetric> metrics_;
};

// Features other parts record, and the metric each stands for.
enum class KltSdkFeature {
  AccountIdModePreferred,
  AccountIdModeDisabled,
  AccountIdModeRequired,
  PelkinTransfer,
  SsoLoginDevice,
  SsoLoginAuth
};
void debug_fmt(base::Formatter& f, KltSdkFeature v);

BusinessMetric to_metric(klt_tamber_runtime::client::sdk_feature::TamberSdkFeature f);
BusinessMetric to_metric(KltSdkFeature f);
BusinessMetric to_metric(klt_credential_types::credential_feature::KltCredentialFeature f);

// Appends the bag's features: runtime, then SDK, then credential features, each newest first.
void collect_metrics(BusinessMetrics& into, const klt_tamber_types::config_bag::ConfigBag& bag);

}  // namespace klt_runtime::user_agent::metrics

BASE_DECLARE_TYPE_PATH(klt_runtime::user_agent::metrics::KltSdkFeature,
                       "klt_runtime::user_agent::metrics::KltSdkFeature");

template <>
struct klt_tamber_types::config_bag::StoreKindOf<klt_runtime::user_agent::metrics::KltSdkFeature> {
  using type = ListStore<klt_runtime::user_agent::metrics::KltSdkFeature>;
};
