#include "credentials.h"

#include "base/log.h"
#include "klt_config/default_provider/credentials.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"

namespace yeb_api_client::credentials {

namespace {
constexpr std::string_view TARGET = "yeb_api_client::credentials";
}  // namespace

base::Task<CredentialsChain> CredentialsChain::new_(klt_config::provider_config::ProviderConfig config) {
  auto building = klt_config::default_provider::credentials::DefaultCredentialsChain::builder()
                      .configure(std::move(config))
                      .build_provider_chain();
  co_return CredentialsChain(co_await std::move(building));
}

base::Task<klt_credential_types::provider::credentials::CredentialsResult> CredentialsChain::credentials()
    const {
  namespace orch = klt_tamber_runtime::client::orchestrator;
  const orch::Span span(orch::SpanMeta{base::log::Level::Debug, TARGET}, orch::LogScope(),
                        "provide_credentials", "provider=\"default_chain\"");
  auto asking = provider_chain_.credentials(span.scope());
  co_return co_await std::move(asking);
}

void CredentialsChain::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CredentialsChain").field("provider_chain", provider_chain_).finish();
}

klt_credential_types::provider::future::ProvideCredentials CredentialsChain::provide_credentials() const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [this] { return credentials(); });
}

std::optional<klt_credential_types::Credentials> CredentialsChain::fallback_on_interrupt() const {
  return provider_chain_.fallback_on_interrupt();
}

}  // namespace yeb_api_client::credentials
