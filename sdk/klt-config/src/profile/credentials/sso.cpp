#include "klt_config/profile/credentials/exec.h"

namespace klt_config::profile::credentials::exec {

namespace {

// Stands in for the SSO role-credentials provider until that provider is part of this library.
class SsoUnavailable final : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  explicit SsoUnavailable(SsoProviderConfig c) : c_(std::move(c)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("SsoCredentialsProvider")
        .field("account_id", c_.account_id)
        .field("role_name", c_.role_name)
        .field("start_url", c_.start_url)
        .field("region", c_.region)
        .field("session_name", c_.session_name)
        .finish();
  }
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override {
    return klt_credential_types::provider::future::ProvideCredentials::ready(
        base::err(klt_credential_types::provider::error::CredentialsError::invalid_configuration(
            "SSO credentials are not supported by this build")));
  }

 private:
  SsoProviderConfig c_;
};

}  // namespace

SharedProvider sso_credentials_provider(const provider_config::ProviderConfig&, SsoProviderConfig sso) {
  return std::make_shared<const SsoUnavailable>(std::move(sso));
}

}  // namespace klt_config::profile::credentials::exec
