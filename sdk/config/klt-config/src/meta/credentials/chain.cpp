#include "klt_config/meta/credentials/chain.h"

#include "meta/first_answer.h"

namespace klt_config::meta::credentials::chain {

using klt_credential_types::provider::credentials::CredentialsResult;

namespace {
constexpr std::string_view TARGET = "klt_config::meta::credentials::chain";
}

CredentialsProviderChain CredentialsProviderChain::first_try(std::string name, std::unique_ptr<Provider> p) {
  CredentialsProviderChain c;
  c.providers_.push_back(Entry{std::move(name), std::move(p)});
  return c;
}

CredentialsProviderChain CredentialsProviderChain::or_else(std::string name, std::unique_ptr<Provider> p) && {
  providers_.push_back(Entry{std::move(name), std::move(p)});
  return std::move(*this);
}

base::Task<CredentialsResult> CredentialsProviderChain::credentials(
    klt_tamber_runtime::client::orchestrator::LogScope scope) const {
  return meta::detail::first_answer<CredentialsResult>(
      providers_,
      {TARGET, "credentials_provider_chain", "loaded credentials",
       "provider in chain did not provide credentials", "provider failed to provide credentials",
       "no providers in chain provided credentials"},
      [](const Provider& p) { return p.provide_credentials(); }, scope);
}

void CredentialsProviderChain::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CredentialsProviderChain")
      .field_with("providers",
                  [&](base::Formatter& ff) {
                    auto l = ff.debug_list();
                    for (const auto& e : providers_) l.entry(e.name);
                    l.finish();
                  })
      .finish();
}

klt_credential_types::provider::future::ProvideCredentials CredentialsProviderChain::provide_credentials()
    const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [this] { return credentials(); });
}

std::optional<klt_credential_types::Credentials> CredentialsProviderChain::fallback_on_interrupt() const {
  for (const auto& e : providers_) {
    if (auto c = e.provider->fallback_on_interrupt()) return c;
  }
  return std::nullopt;
}

}  // namespace klt_config::meta::credentials::chain
