#pragma once
// Static credentials from the process environment, read afresh on every request.

#include "base/debug.h"
#include "klt_credential_types/provider.h"
#include "klt_types/os_shim_internal.h"

namespace klt_config::environment::credentials {

class EnvironmentVariableCredentialsProvider final
    : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  explicit EnvironmentVariableCredentialsProvider(klt_types::os_shim_internal::Env env = {})
      : env_(std::move(env)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("EnvironmentVariableCredentialsProvider").field("env", env_).finish();
  }
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  klt_credential_types::provider::credentials::CredentialsResult credentials() const;

 private:
  klt_types::os_shim_internal::Env env_;
};

}  // namespace klt_config::environment::credentials
