#pragma once
// An ordered list of named providers that is itself a provider: the first credentials win, a
// provider with nothing to offer passes the turn, any other failure ends the search.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "klt_credential_types/provider.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"

namespace klt_config::meta::credentials::chain {

class CredentialsProviderChain final
    : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  using Provider = klt_credential_types::provider::credentials::ProvideCredentials;

  static CredentialsProviderChain first_try(std::string name, std::unique_ptr<Provider> p);
  template <class P>
  requires std::derived_from<P, Provider>
  static CredentialsProviderChain first_try(std::string name, P p) {
    return first_try(std::move(name), std::make_unique<P>(std::move(p)));
  }
  CredentialsProviderChain or_else(std::string name, std::unique_ptr<Provider> p) &&;
  template <class P>
  requires std::derived_from<P, Provider> CredentialsProviderChain or_else(std::string name, P p) && {
    return std::move(*this).or_else(std::move(name), std::make_unique<P>(std::move(p)));
  }

  // Reads the chain, which must outlive the task. Its events belong to `scope`, the span of the
  // caller that asks.
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials(
      klt_tamber_runtime::client::orchestrator::LogScope scope = {}) const;

  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  std::optional<klt_credential_types::Credentials> fallback_on_interrupt() const override;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<const Provider> provider;
  };
  std::vector<Entry> providers_;
};

}  // namespace klt_config::meta::credentials::chain
