#pragma once
// An ordered list of named bearer-token providers that is itself one: the first token wins, a
// provider with nothing to offer passes the turn, any other failure ends the search.

#include <memory>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "klt_credential_types/provider.h"

namespace klt_config::meta::token {

class TokenProviderChain final : public klt_credential_types::provider::token::ProvideToken {
 public:
  using Provider = klt_credential_types::provider::token::ProvideToken;

  static TokenProviderChain first_try(std::string name, std::unique_ptr<Provider> p);
  template <class P>
  requires std::derived_from<P, Provider>
  static TokenProviderChain first_try(std::string name, P p) {
    return first_try(std::move(name), std::make_unique<P>(std::move(p)));
  }

  // Reads the chain, which must outlive the task.
  base::Task<klt_credential_types::provider::token::TokenResult> token() const;

  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideToken provide_token() const override;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<const Provider> provider;
  };
  std::vector<Entry> providers_;
};

}  // namespace klt_config::meta::token
