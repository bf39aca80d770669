#include "klt_config/meta/credentials/chain.h"

#include "base/log.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::meta::credentials::chain {

using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::error::CredentialsError;
using klt_tamber_types::error::DisplayErrorContext;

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

base::Task<CredentialsResult> CredentialsProviderChain::credentials() const {
  for (const Entry& e : providers_) {
    BASE_DEBUG(TARGET, "credentials_provider_chain", base::log::disp("provider", e.name));
    auto fut = e.provider->provide_credentials();
    auto task = fut.get_async();
    CredentialsResult r = co_await std::move(task);
    if (r) {
      BASE_DEBUG(TARGET, "loaded credentials", base::log::disp("provider", e.name));
      co_return r;
    }
    if (r.error().is_not_loaded()) {
      BASE_DEBUG(TARGET, "provider in chain did not provide credentials", base::log::disp("provider", e.name),
                 base::log::disp("context", DisplayErrorContext(r.error())));
      continue;
    }
    BASE_WARN(TARGET, "provider failed to provide credentials", base::log::disp("provider", e.name),
              base::log::disp("error", DisplayErrorContext(r.error())));
    co_return r;
  }
  co_return base::err(CredentialsError::not_loaded("no providers in chain provided credentials"));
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
