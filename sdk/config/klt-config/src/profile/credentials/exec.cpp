#include "klt_config/profile/credentials/exec.h"

#include "base/ascii.h"
#include "base/log.h"
#include "base/overload.h"
#include "klt_config/client_seed.h"
#include "klt_config/credential_process.h"
#include "klt_config/parvan/util.h"
#include "klt_config/sso/credentials.h"
#include "klt_config/web_identity_token.h"
#include "klt_sdk_parvan/client.h"

namespace klt_config::profile::credentials::exec {

using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::credentials::SharedCredentialsProvider;
using klt_credential_types::provider::credentials::StaticCredentials;
using klt_credential_types::provider::error::CredentialsError;

namespace {
constexpr std::string_view TARGET = "klt_config::profile::credentials::exec";

bool is_lower(std::string_view s) {
  for (char c : s) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

std::optional<std::string> owned(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  return std::string(*v);
}

template <class P>
SharedProvider shared(P p) {
  return std::make_shared<const P>(std::move(p));
}

}  // namespace

namespace named {

LowerCow lower_cow(std::string_view s) {
  LowerCow out;
  if (is_lower(s)) {
    out.v_ = s;
  } else {
    out.v_ = base::ascii::lowercase(s);
  }
  return out;
}

LowerCow lower_cow(std::string s) {
  LowerCow out;
  for (char& c : s) c = base::ascii::to_lower(c);
  out.v_ = std::move(s);
  return out;
}

NamedProviderFactory::NamedProviderFactory(const std::map<std::string, SharedProvider>& providers) {
  for (const auto& [name, p] : providers)
    providers_.insert_or_assign(lower_cow(std::string(name)).into_owned(), p);
}

SharedProvider NamedProviderFactory::provider(std::string_view name) const {
  const LowerCow key = lower_cow(name);
  auto it = providers_.find(key.view());
  return it == providers_.end() ? nullptr : it->second;
}

void NamedProviderFactory::debug_fmt(base::Formatter& f) const {
  f.debug_struct("NamedProviderFactory")
      .field_with("providers",
                  [&](base::Formatter& ff) {
                    auto m = ff.debug_map();
                    for (const auto& [k, v] : providers_) m.entry(k, *v);
                    m.finish();
                  })
      .finish();
}

}  // namespace named

base::Task<CredentialsResult> AssumeRoleProvider::credentials(
    klt_credential_types::Credentials input, const klt_types::sdk_config::SdkConfig& conf) const {
  // Signed with the previous step's credentials, whatever provider the shared configuration held.
  auto signer = SharedCredentialsProvider::new_(StaticCredentials(std::move(input)));
  auto sdk = conf.to_builder().credentials_provider(signer.as_identity_resolver()).build();
  auto client =
      klt_sdk_parvan::Client::from_conf(client_seed::from_sdk_config_for<klt_sdk_parvan::Traits>(sdk));
  if (!client)
    co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(client.error()))));

  klt_sdk_parvan::types::AssumeRoleInput request;
  request.role_brn = role_brn_;
  request.external_id = external_id_;
  request.role_session_name =
      session_name_ ? *session_name_
                    : parvan::util::default_session_name("assume-role-from-profile", time_source_->now());
  auto call = client->assume_role(std::move(request));
  auto out = co_await std::move(call);
  if (!out) co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(out.error()))));
  co_return parvan::util::into_credentials(std::move(out->credentials), std::move(out->assumed_role_user),
                                           "AssumeRoleProvider");
}

void AssumeRoleProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("AssumeRoleProvider")
      .field("role_brn", role_brn_)
      .field("external_id", external_id_)
      .field("session_name", session_name_)
      .field("time_source", time_source_)
      .finish();
}

base::Result<ProviderChain, ProfileFileError> ProviderChain::from_repr(
    const provider_config::ProviderConfig& conf, ProfileChain repr,
    const named::NamedProviderFactory& factory) {
  using R = base::Result<SharedProvider, ProfileFileError>;
  R base = std::visit(
      base::Overload{
          [&](const NamedSource& v) -> R {
            if (auto p = factory.provider(v.name)) return p;
            return base::err(ProfileFileError::UnknownProvider{std::string(v.name)});
          },
          [&](const AccessKey& v) -> R { return shared(StaticCredentials(v.credentials)); },
          [&](const WebIdentityTokenRole& v) -> R {
            // Read once here, so a generated name stays the same for the provider's life.
            std::string session = v.session_name
                                      ? std::string(*v.session_name)
                                      : parvan::util::default_session_name("web-identity-token-profile",
                                                                           conf.time_source()->now());
            return shared(web_identity_token::Builder()
                              .configure(conf)
                              .static_configuration({std::string(v.web_identity_token_file),
                                                     std::string(v.role_brn), std::move(session)})
                              .build());
          },
          [&](const Sso& v) -> R {
            if (!v.sso_account_id || !v.sso_role_name)
              return base::err(ProfileFileError::TokenProviderConfig{});
            return shared(sso::credentials::SsoCredentialsProvider::new_(
                conf, sso::credentials::SsoProviderConfig{
                          std::string(*v.sso_account_id), std::string(*v.sso_role_name),
                          std::string(v.sso_start_url), klt_types::region::Region(std::string(v.sso_region)),
                          owned(v.sso_session_name)}));
          },
          [&](const CredentialProcess& v) -> R {
            return shared(credential_process::Builder()
                              .command(v.command_with_sensitive_args.unredacted())
                              .account_id(owned(v.account_id))
                              .build());
          },
      },
      repr.base);
  if (!base) return base::err(std::move(base.error()));

  const std::string base_debug = [&] {
    std::string out;
    base::Formatter f(out);
    klt_config::profile::credentials::debug_fmt(f, repr.base);
    return out;
  }();
  BASE_DEBUG(TARGET, "first credentials will be loaded from " + base_debug,
             base::log::disp("base", base_debug));
  std::vector<AssumeRoleProvider> hops;
  for (const RoleBrn& hop : repr.chain) {
    BASE_DEBUG(TARGET, "which will be used to assume a role", base::log::dbg("role_brn", hop));
    hops.emplace_back(std::string(hop.role_brn), owned(hop.external_id), owned(hop.session_name),
                      conf.time_source());
  }
  return ProviderChain(*std::move(base), std::move(hops));
}

void ProviderChain::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ProviderChain").field("base", *base_).field("chain", chain_).finish();
}

}  // namespace klt_config::profile::credentials::exec
