#include "yeb_telemetry/services.h"

#include <string_view>
#include <utility>
#include <variant>

#include "base/fatal.h"
#include "base/log.h"
#include "klt_client_frame/client.h"
#include "klt_config/client_seed.h"
#include "yeb_api_client/endpoints.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/tokens.h"
#include "yeb_sdk_client_setup/http_client.h"
#include "yeb_sdk_client_setup/user_agent_override_interceptor.h"
#include "yeb_telemetry/endpoint.h"

namespace yeb_telemetry::services {

namespace {

namespace bt = blvn_bramble_telemetry_client;
namespace ca = code_assistant;
constexpr std::string_view TARGET = "yeb_telemetry";

class BrambleSender final : public MetricsSender {
 public:
  explicit BrambleSender(bt::Client client) : client_(std::move(client)) {}
  base::Task<base::Result<void, base::BoxError>> post_metrics(PostMetricsInput input) const override {
    auto posting = client_.post_metrics(std::move(input));
    auto posted = co_await std::move(posting);
    if (!posted) co_return base::err(base::BoxError(std::move(posted.error())));
    co_return base::Result<void, base::BoxError>();
  }

 private:
  bt::Client client_;
};

class DriftquillSender final : public CodeAssistantSender {
 public:
  explicit DriftquillSender(yeb_api_client::Client client) : client_(std::move(client)) {}
  base::Task<base::Result<void, base::BoxError>> send_telemetry_event(ca::Report report) const override {
    auto sending = client_.send_telemetry_event(std::move(report.event), std::move(report.user_context),
                                                std::move(report.opt_out_preference));
    auto sent = co_await std::move(sending);
    if (!sent) co_return base::err(base::BoxError(std::move(sent.error())));
    co_return base::Result<void, base::BoxError>();
  }

 private:
  yeb_api_client::Client client_;
};

class SecretStoreCredentials final : public sagaro::CredentialStore {
 public:
  base::Task<base::Result<std::optional<std::string>, base::BoxError>> get(std::string key) const override {
    auto reading = store_.get(std::move(key));
    auto got = co_await std::move(reading);
    if (!got) co_return base::err(base::BoxError(std::move(got.error())));
    if (!*got) co_return std::optional<std::string>();
    co_return std::optional<std::string>((*got)->expose());
  }
  base::Task<base::Result<void, base::BoxError>> set(std::string key, std::string value) const override {
    auto writing = store_.set(std::move(key), std::move(value));
    auto written = co_await std::move(writing);
    if (!written) co_return base::err(base::BoxError(std::move(written.error())));
    co_return base::Result<void, base::BoxError>();
  }

 private:
  yeb_auth::secret_store::SecretStore store_ = yeb_auth::secret_store::SecretStore::new_();
};

}  // namespace

std::shared_ptr<const MetricsSender> metrics_sender(bt::Client client) {
  return std::make_shared<const BrambleSender>(std::move(client));
}

std::shared_ptr<const CodeAssistantSender> code_assistant_sender(yeb_api_client::Client client) {
  return std::make_shared<const DriftquillSender>(std::move(client));
}

base::Task<klt_types::sdk_config::SdkConfig> shared_config(
    const sagaro::TelemetryStage& stage, klt_types::os_shim_internal::Env env,
    std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> http) {
  // Only the endpoint settings are taken from this record; the clients keep their own retries and
  // time-outs. The retry settings are fixed so that the environment's are never read: a value there
  // that does not parse must not cost the process its metrics. No credential chain is built.
  auto loading =
      klt_config::loader::ConfigLoader()
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .region(klt_types::region::Region(std::string(stage.region)))
          .app_name(yeb_sdk_client_setup::app_name())
          .http_client(http ? std::move(*http) : yeb_sdk_client_setup::http_client::client())
          .retry_config(klt_tamber_types::retry::RetryConfig::standard())
          .env(std::move(env))
          .no_credentials()
          .load();
  auto loaded = co_await std::move(loading);
  if (!loaded) base::fatal("shared configuration with fixed retries: " + loaded.error().display());
  co_return std::move(*loaded);
}

std::string metrics_endpoint(const sagaro::TelemetryStage& stage,
                             const klt_types::sdk_config::SdkConfig& shared) {
  auto url = klt_config::client_seed::endpoint_url_for(shared, "Bramble Telemetry");
  if (!url) return stage.endpoint;
  // The requests are signed; an override must not carry them off the machine in the clear.
  if (!yeb_api_client::endpoints::acceptable_endpoint_url(*url)) {
    BASE_ERROR("yeb_telemetry::endpoint", "Refused metrics endpoint override, using the stage's",
               base::log::disp("url", *url));
    return stage.endpoint;
  }
  return *url;
}

std::optional<std::string> identity_pool_endpoint(const klt_types::sdk_config::SdkConfig& shared) {
  return klt_config::client_seed::endpoint_url_for(shared, "Sagaro Identity");
}

std::shared_ptr<const sagaro::CredentialStore> secret_store_credentials() {
  return std::make_shared<const SecretStoreCredentials>();
}

base::Task<Client> build_client() {
  auto env = klt_types::os_shim_internal::Env::real();
  auto http = yeb_sdk_client_setup::http_client::client();
  auto store = secret_store_credentials();
  return build_client_in(std::move(env), std::move(http), std::move(store));
}

base::Task<std::shared_ptr<const MetricsSender>> metrics_client(
    klt_types::os_shim_internal::Env env, klt_tamber_runtime_api::client::http::SharedHttpClient http,
    std::shared_ptr<const sagaro::CredentialStore> store) {
  const auto& stage = sagaro::prod_stage();
  std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> loader_http = http;
  auto loading = shared_config(stage, std::move(env), std::move(loader_http));
  const auto shared = co_await std::move(loading);
  // Both clients are made from a configuration of their own, so each has its client's defaults: one
  // attempt (a metric the service took is never posted again) and the runtime's time-outs.
  sagaro::IdentityPoolAccess access{identity_pool_endpoint(shared), http,
                                    std::string(yeb_sdk_client_setup::APP_NAME)};
  auto provider = sagaro::SagaroProvider(stage, std::move(store), std::move(access));
  auto metrics = bt::Client::from_conf(
      klt_client_frame::client::Builder()
          .http_client(std::move(http))
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .endpoint_resolver(endpoint::StaticEndpoint(metrics_endpoint(stage, shared)))
          .app_name(std::string(yeb_sdk_client_setup::APP_NAME))
          .region(std::string(stage.region))
          .credentials_provider(
              klt_tamber_runtime_api::client::identity::SharedIdentityResolver::new_(std::move(provider)))
          .build());
  if (!metrics) {
    BASE_ERROR(TARGET, "Failed to build the metrics client", base::log::disp("err", metrics.error()));
    co_return nullptr;
  }
  co_return metrics_sender(std::move(*metrics));
}

base::Task<Client> build_client_in(klt_types::os_shim_internal::Env env,
                                   klt_tamber_runtime_api::client::http::SharedHttpClient http,
                                   std::shared_ptr<const sagaro::CredentialStore> store) {
  Client c = local_client();
  auto env_for_metrics = env;
  auto http_for_metrics = http;
  auto making = metrics_client(std::move(env_for_metrics), std::move(http_for_metrics), std::move(store));
  c.metrics_client = co_await std::move(making);

  yeb_api_client::Options options;
  options.http_client = http;
  options.env = std::move(env);
  // The handle the process needs: the signed client inside the browser-based shell, else the bearer
  // client marked when an external identity provider's token is in use.
  // A handle that cannot be built (inside the shell without credentials) only leaves that route off
  // for the process; the four kinds it would carry still go out as metrics, and nothing is logged.
  auto loading = yeb_api_client::Client::load(std::move(options));
  auto loaded = co_await std::move(loading);
  if (loaded) c.code_assistant_client = code_assistant_sender(std::move(*loaded));
  co_return c;
}

}  // namespace yeb_telemetry::services
