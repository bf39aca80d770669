#include "klt_config/web_identity_token.h"

#include "base/log.h"
#include "base/utf8.h"
#include "klt_config/client_seed.h"
#include "klt_config/parvan/util.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::web_identity_token {

using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::error::CredentialsError;

namespace {
constexpr std::string_view TARGET = "klt_config::web_identity_token";
}

WebIdentityTokenCredentialsProvider WebIdentityTokenCredentialsProvider::Builder::build() && {
  provider_config::ProviderConfig conf = config_ ? *std::move(config_) : provider_config::ProviderConfig();
  Source source = static_ ? Source(*std::move(static_)) : Source(conf.env());
  auto client = klt_sdk_parvan::Client::from_conf(
      client_seed::from_sdk_config_for<klt_sdk_parvan::Traits>(conf.client_config()));
  return WebIdentityTokenCredentialsProvider(std::move(source), conf.time_source(), conf.fs(),
                                             std::move(client), std::move(policy_), std::move(policy_brns_));
}

base::Result<StaticConfiguration, CredentialsError> WebIdentityTokenCredentialsProvider::source() const {
  if (const auto* fixed = std::get_if<StaticConfiguration>(&source_)) return *fixed;
  const auto& env = std::get<klt_types::os_shim_internal::Env>(source_);
  auto file = env.get("KLT_WEB_IDENTITY_TOKEN_FILE");
  if (!file) return base::err(CredentialsError::not_loaded("$KLT_WEB_IDENTITY_TOKEN_FILE was not set"));
  auto role = env.get("KLT_ROLE_BRN");
  if (!role)
    return base::err(
        CredentialsError::invalid_configuration("KLT_ROLE_BRN environment variable must be set"));
  auto session = env.get("KLT_ROLE_SESSION_NAME");
  std::string session_name =
      session ? *std::move(session)
              : parvan::util::default_session_name("web-identity-token", time_source_->now());
  return StaticConfiguration{*std::move(file), *std::move(role), std::move(session_name)};
}

base::Task<CredentialsResult> load_credentials(
    const klt_types::os_shim_internal::Fs& fs, const klt_sdk_parvan::Client& client,
    std::optional<std::string> policy,
    std::optional<std::vector<klt_sdk_parvan::types::PolicyDescriptorType>> policy_brns,
    StaticConfiguration conf) {
  auto token = fs.read_file(conf.web_identity_token_file);
  if (!token) co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(token.error()))));
  // Sent exactly as the file holds it: no trimming.
  if (!base::utf8::is_valid(*token))
    co_return base::err(CredentialsError::unhandled("WebIdentityToken was not valid UTF-8"));
  klt_sdk_parvan::types::AssumeRoleWithWebIdentityInput input;
  input.role_brn = std::move(conf.role_brn);
  input.role_session_name = std::move(conf.session_name);
  input.web_identity_token.emplace(std::move(*token));
  input.policy = std::move(policy);
  input.policy_brns = std::move(policy_brns);
  auto call = client.assume_role_with_web_identity(std::move(input));
  auto out = co_await std::move(call);
  if (!out) {
    BASE_WARN(TARGET, "PARVAN returned an error assuming web identity role",
              base::log::disp("error", klt_tamber_types::error::DisplayErrorContext(out.error())));
    co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(out.error()))));
  }
  co_return parvan::util::into_credentials(std::move(out->credentials), std::move(out->assumed_role_user),
                                           "WebIdentityToken");
}

base::Task<CredentialsResult> WebIdentityTokenCredentialsProvider::credentials() const {
  auto conf = source();
  if (!conf) co_return base::err(std::move(conf.error()));
  if (!parvan_client_)
    co_return base::err(CredentialsError::provider_error(base::BoxError(parvan_client_.error())));
  auto task = load_credentials(fs_, *parvan_client_, policy_, policy_brns_, *std::move(conf));
  auto creds = co_await std::move(task);
  if (creds) {
    creds->record_feature(
        klt_credential_types::credential_feature::KltCredentialFeature::CredentialsProfileParvanWebIdToken);
  }
  co_return creds;
}

void WebIdentityTokenCredentialsProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("WebIdentityTokenCredentialsProvider")
      .field_with(
          "source",
          [&](base::Formatter& ff) {
            if (const auto* fixed = std::get_if<StaticConfiguration>(&source_)) {
              ff.debug_tuple("Static").field(*fixed).finish();
            } else {
              ff.debug_tuple("Env").field(std::get<klt_types::os_shim_internal::Env>(source_)).finish();
            }
          })
      .field("time_source", time_source_)
      .field("fs", fs_)
      .field_with("parvan_client", [](base::Formatter& ff) { ff.write("Client"); })
      .field("policy", policy_)
      .field("policy_brns", policy_brns_)
      .finish();
}

klt_credential_types::provider::future::ProvideCredentials
WebIdentityTokenCredentialsProvider::provide_credentials() const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [this] { return credentials(); });
}

}  // namespace klt_config::web_identity_token
