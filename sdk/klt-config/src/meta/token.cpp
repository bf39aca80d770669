#include "klt_config/meta/token.h"

#include "base/log.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::meta::token {

using klt_credential_types::provider::error::TokenError;
using klt_credential_types::provider::token::TokenResult;
using klt_tamber_types::error::DisplayErrorContext;

namespace {
constexpr std::string_view TARGET = "klt_config::meta::token";
}

TokenProviderChain TokenProviderChain::first_try(std::string name, std::unique_ptr<Provider> p) {
  TokenProviderChain c;
  c.providers_.push_back(Entry{std::move(name), std::move(p)});
  return c;
}

base::Task<TokenResult> TokenProviderChain::token() const {
  for (const Entry& e : providers_) {
    BASE_DEBUG(TARGET, "token_provider_chain", base::log::disp("provider", e.name));
    auto fut = e.provider->provide_token();
    auto task = fut.get_async();
    TokenResult r = co_await std::move(task);
    if (r) {
      BASE_DEBUG(TARGET, "loaded access token", base::log::disp("provider", e.name));
      co_return r;
    }
    if (r.error().is_not_loaded()) {
      BASE_DEBUG(TARGET, "provider in chain did not provide an access token",
                 base::log::disp("provider", e.name),
                 base::log::disp("context", DisplayErrorContext(r.error())));
      continue;
    }
    BASE_WARN(TARGET, "provider failed to provide an access token", base::log::disp("provider", e.name),
              base::log::disp("error", DisplayErrorContext(r.error())));
    co_return r;
  }
  co_return base::err(TokenError::not_loaded("no providers in chain provided tokens"));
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
