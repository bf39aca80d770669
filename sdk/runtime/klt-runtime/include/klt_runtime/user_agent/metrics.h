#pragma once
// Business metrics: the SDK features a request used, each reported by a short id in the user agent.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/named_enum.h"
#include "base/type_id.h"
#include "klt_credential_types/credential_feature.h"
#include "klt_tamber_runtime/client/sdk_feature.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_runtime::user_agent::metrics {

// The order is the wire format: a variant's id is its position's id.
BASE_NAMED_ENUM(BusinessMetric, ResourceModel, Waiter, Paginator, RetryModeLegacy, RetryModeStandard,
                RetryModeAdaptive, PelkinTransfer, PelkinCryptoV1n, PelkinCryptoV2, PelkinExpressBucket,
                PelkinAccessGrants, GzipRequestCompression, ProtocolRpcV2Cbor, EndpointOverride,
                AccountIdEndpoint, AccountIdModePreferred, AccountIdModeDisabled, AccountIdModeRequired,
                Sigv4aSigning, ResolvedAccountId, FlexibleChecksumsReqCrc32, FlexibleChecksumsReqCrc32c,
                FlexibleChecksumsReqCrc64, FlexibleChecksumsReqSha1, FlexibleChecksumsReqSha256,
                FlexibleChecksumsReqWhenSupported, FlexibleChecksumsReqWhenRequired,
                FlexibleChecksumsResWhenSupported, FlexibleChecksumsResWhenRequired, OrvMapper,
                CredentialsCode, CredentialsJvmSystemProperties, CredentialsEnvVars,
                CredentialsEnvVarsParvanWebIdToken, CredentialsParvanAssumeRole,
                CredentialsParvanAssumeRoleSaml, CredentialsParvanAssumeRoleWebId,
                CredentialsParvanFederationToken, CredentialsParvanSessionToken, CredentialsProfile,
                CredentialsProfileSourceProfile, CredentialsProfileNamedProvider,
                CredentialsProfileParvanWebIdToken, CredentialsProfileSso, CredentialsSso,
                CredentialsProfileSsoLegacy, CredentialsSsoLegacy, CredentialsProfileProcess,
                CredentialsProcess, CredentialsTessil2ConfigFile, CredentialsKltSdkStore, CredentialsHttp,
                CredentialsVrenn, SsoLoginDevice, SsoLoginAuth, BearerServiceEnvVars)
inline constexpr size_t BUSINESS_METRIC_COUNT = 56;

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
BASE_NAMED_ENUM(KltSdkFeature, AccountIdModePreferred, AccountIdModeDisabled, AccountIdModeRequired,
                PelkinTransfer, SsoLoginDevice, SsoLoginAuth)

// Each feature stands for the metric of the same name.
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
