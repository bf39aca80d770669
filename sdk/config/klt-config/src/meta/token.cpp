#include "klt_config/meta/token.h"

#include "meta/first_answer.h"

namespace klt_config::meta::token {

using klt_credential_types::provider::token::TokenResult;

namespace {
constexpr std::string_view TARGET = "klt_config::meta::token";
}

TokenProviderChain TokenProviderChain::first_try(std::string name, std::unique_ptr<Provider> p) {
  TokenProviderChain c;
  c.providers_.push_back(Entry{std::move(name), std::move(p)});
  return c;
}

base::Task<TokenResult> TokenProviderChain::token() const {
  return detail::first_answer<TokenResult>(
      providers_,
      {TARGET, "token_provider_chain", "loaded access token",
       "provider in chain did not provide an access token", "provider failed to provide an access token",
       "no providers in chain provided tokens"},
      [](const Provider& p) { return p.provide_token(); });
}

void TokenProviderChain::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TokenProviderChain")
      .field_with("providers",
                  [&](base::Formatter& ff) {
                    auto l = ff.debug_list();
                    for (const auto& e : providers_) {
                      l.entry_with([&](base::Formatter& g) {
                        g.debug_tuple("").field(e.name).field(*e.provider).finish();
                      });
                    }
                    l.finish();
                  })
      .finish();
}

klt_credential_types::provider::future::ProvideToken TokenProviderChain::provide_token() const {
  return klt_credential_types::provider::future::ProvideToken::pending([this] { return token(); });
}

}  // namespace klt_config::meta::token
