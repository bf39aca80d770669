#include "yeb_auth/service_clients.h"

#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/async/runtime.h"
#include "base/log.h"
#include "klt_config/client_seed.h"
#include "klt_config/env_service_config.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_types/error/display.h"
#include "klt_types/sdk_config.h"
#include "yeb_auth/sign_in.h"
#include "yeb_https/shared_client.h"
#include "yeb_sdk_client_setup/http_client.h"

namespace yeb_auth::services {

namespace {

namespace oidc = klt_sdk_ssooidc;
namespace api = klt_tamber_runtime_api::client::result;

// The sign-in service's failure in the terms the refresh judges it by. The text is the error's own
// display; the context adds its causes, as the log and the page show them.
template <class E>
CreateTokenError judge(const api::SdkError<E, oidc::Response>& e) {
  using Kind = CreateTokenError::Kind;
  Kind kind = Kind::Response;
  std::string code;
  if (const auto* se = e.template as<api::ServiceError<E, oidc::Response>>()) {
    kind = Kind::Service;
    if (auto c = se->source.code()) code = std::string(*c);
  } else if (e.template as<api::ConstructionFailure>()) {
    kind = Kind::Construction;
  } else if (e.template as<api::TimeoutError>()) {
    kind = Kind::Timeout;
  } else if (e.template as<api::DispatchFailure>()) {
    kind = Kind::Dispatch;
  }
  std::optional<std::string> request_id;
  if (auto id = e.request_id()) request_id = std::string(*id);
  return CreateTokenError(kind, std::move(code), e.display(),
                          klt_tamber_types::error::DisplayErrorContext(e).display(), std::move(request_id));
}

// The client's calls as they are; only a failure is put in the refresh's terms.
template <class T, class E>
base::Task<base::Result<T, CreateTokenError>> judged(
    base::Task<base::Result<T, api::SdkError<E, oidc::Response>>> call) {
  auto out = co_await std::move(call);
  if (!out) co_return base::err(judge(out.error()));
  co_return std::move(*out);
}

class SdkOidc final : public OidcApi {
 public:
  explicit SdkOidc(oidc::Client client) : client_(std::move(client)) {}

  base::Task<base::Result<CreateTokenOutput, CreateTokenError>> create_token(
      CreateTokenInput request) const override {
    auto call = client_.create_token(std::move(request));
    return judged(std::move(call));
  }
  base::Task<base::Result<RegisterClientOutput, CreateTokenError>> register_client(
      RegisterClientInput request) const override {
    auto call = client_.register_client(std::move(request));
    return judged(std::move(call));
  }
  base::Task<base::Result<StartDeviceAuthorizationOutput, CreateTokenError>> start_device_authorization(
      StartDeviceAuthorizationInput request) const override {
    auto call = client_.start_device_authorization(std::move(request));
    return judged(std::move(call));
  }

 private:
  oidc::Client client_;
};

// One request through the shared client, on the blocking pool. Not a coroutine itself: the
// request moves straight into the blocking call.
base::Task<base::Result<HttpReply, HttpFailure>> send_shared(yeb_https::Request r) {
  return base::blocking([r = std::move(r)]() -> base::Result<HttpReply, HttpFailure> {
    auto client = yeb_https::shared_client::client();
    if (!client) return base::err(HttpFailure{"no HTTP client could be built"});
    auto reply = client->send(r);
    if (!reply) return base::err(HttpFailure{reply.error().display()});
    return HttpReply{static_cast<uint16_t>(reply->status), reply->header("content-type"),
                     std::move(reply->body)};
  });
}

class SharedHttp final : public HttpApi {
 public:
  base::Task<base::Result<HttpReply, HttpFailure>> post(
      std::string url, std::vector<std::pair<std::string, std::string>> headers,
      std::string body) const override {
    yeb_https::Request r;
    r.method = "POST";
    r.url = std::move(url);
    for (auto& [name, value] : headers) {
      if (base::ascii::iequals(name, "content-type")) {
        r.content_type = value;
      } else {
        r.headers.emplace_back(std::move(name), std::move(value));
      }
    }
    r.body = std::move(body);
    return send_shared(std::move(r));
  }

  base::Task<base::Result<HttpReply, HttpFailure>> get(std::string url) const override {
    return send_shared(yeb_https::Request::get(std::move(url)));
  }
};

}  // namespace

klt_sdk_ssooidc::Config oidc_config(const std::string& region) {
  auto retry = klt_tamber_types::retry::RetryConfig::standard();
  retry.with_max_attempts(3)
      .with_initial_backoff(base::Duration::from_secs(1))
      .with_max_backoff(base::Duration::from_secs(20))
      .with_reconnect_mode(klt_tamber_types::retry::ReconnectMode::ReconnectOnTransientError);
  auto b =
      klt_types::sdk_config::SdkConfig::builder()
          // The process's one HTTP client: every sign-in client, whatever its region, shares its
          // connection pool, so a refresh goes over a connection an earlier call left open.
          .http_client(yeb_sdk_client_setup::http_client::client())
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .endpoint_url(yeb_auth::pkce::oidc_url(region))
          .region(klt_types::region::Region(region))
          .retry_config(std::move(retry))
          .stalled_stream_protection_config(
              klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig::enabled(
                  base::Duration::from_secs(12)))
          .app_name(yeb_sdk_client_setup::app_name())
          // The service's own endpoint setting of the environment (KLT_ENDPOINT_URL_SSO_OIDC, then
          // KLT_ENDPOINT_URL) still moves the sign-in service, unless configured endpoints are
          // ignored: what the product's test set-ups and users redirecting it rely on.
          .service_config(klt_config::env_service_config::EnvServiceConfig(
              klt_types::os_shim_internal::Env::real(),
              klt_runtime::env_config::section::EnvConfigSections()));
  b.set_sleep_impl(klt_tamber_async::rt::sleep::default_async_sleep());
  return klt_config::client_seed::builder_from<oidc::Traits>(std::move(b).build()).build();
}

std::shared_ptr<const OidcApi> oidc_client(const std::string& region) {
  return oidc_client(oidc_config(region));
}

std::shared_ptr<const OidcApi> oidc_client(oidc::Config config) {
  // The application's clients are made for the behaviour version it was written against.
  if (!config.behavior_version)
    config.behavior_version =
        klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::v2025_08_07();
  auto client = oidc::Client::from_conf(std::move(config));
  if (!client) {
    BASE_ERROR("yeb_auth::artisan_id", "failed to build the sign-in service client",
               base::log::disp("err", client.error()));
    return nullptr;
  }
  return std::make_shared<SdkOidc>(std::move(*client));
}

void install_defaults() {
  install(Services{.oidc = [](const std::string& region) { return oidc_client(region); },
                   .http = std::make_shared<SharedHttp>()});
}

}  // namespace yeb_auth::services
