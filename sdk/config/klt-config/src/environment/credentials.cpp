#include "klt_config/environment/credentials.h"

#include "base/utf8.h"

namespace klt_config::environment::credentials {

using klt_credential_types::provider::error::CredentialsError;
using klt_types::os_shim_internal::VarError;

namespace {

constexpr std::string_view NOT_SET = "environment variable not set";

// A blank value counts as unset. A value that is not UTF-8 is refused without its bytes: they may
// be the secret itself.
base::Result<std::string, CredentialsError> required(const klt_types::os_shim_internal::Env& env,
                                                     std::string_view name) {
  auto v = env.get(name);
  if (!v) {
    if (v.error().kind() == VarError::Kind::NotPresent) {
      return base::err(CredentialsError::not_loaded(std::string(NOT_SET)));
    }
    return base::err(CredentialsError::unhandled("environment variable `" + std::string(name) +
                                                 "` was not valid unicode"));
  }
  if (base::utf8::trim_white_space(*v).empty())
    return base::err(CredentialsError::not_loaded(std::string(NOT_SET)));
  return std::move(*v);
}

std::optional<std::string> optional_trimmed(const klt_types::os_shim_internal::Env& env,
                                            std::string_view name) {
  auto v = env.get(name);
  if (!v) return std::nullopt;
  auto t = base::utf8::trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

klt_credential_types::provider::credentials::CredentialsResult
EnvironmentVariableCredentialsProvider::credentials() const {
  auto key = required(env_, "KLT_ACCESS_KEY_ID");
  if (!key) return base::err(std::move(key.error()));
  base::Result<std::string, CredentialsError> secret = [&]() -> base::Result<std::string, CredentialsError> {
    auto first = env_.get("KLT_SECRET_ACCESS_KEY");
    if (first && !base::utf8::trim_white_space(*first).empty()) return std::move(*first);
    return required(env_, "SECRET_ACCESS_KEY");
  }();
  if (!secret) return base::err(std::move(secret.error()));
  auto b = klt_credential_types::CredentialsBuilder()
               .access_key_id(std::move(*key))
               .secret_access_key(std::move(*secret))
               .account_id(optional_trimmed(env_, "KLT_ACCOUNT_ID"))
               .provider_name("EnvironmentVariable");
  b.set_session_token(optional_trimmed(env_, "KLT_SESSION_TOKEN"));
  auto c = std::move(b).build();
  c.record_feature(klt_credential_types::credential_feature::KltCredentialFeature::CredentialsEnvVars);
  return c;
}

klt_credential_types::provider::future::ProvideCredentials
EnvironmentVariableCredentialsProvider::provide_credentials() const {
  return klt_credential_types::provider::future::ProvideCredentials::ready(credentials());
}

}  // namespace klt_config::environment::credentials
