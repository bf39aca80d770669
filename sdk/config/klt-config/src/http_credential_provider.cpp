#include "klt_config/http_credential_provider.h"

#include "base/utf8.h"
#include "call_metrics.h"
#include "klt_config/json_credentials.h"
#include "klt_tamber_runtime/client/http/connection_poisoning.h"
#include "klt_tamber_runtime/client/orchestrator/operation.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/retries/classifiers.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"

namespace klt_config::http_credential_provider {

namespace api = klt_tamber_runtime_api::client;
namespace op = klt_tamber_runtime::client::orchestrator::operation;
using klt_credential_types::Credentials;
using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::error::CredentialsError;
using klt_tamber_runtime_api::http::HeaderValue;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

namespace {

struct HttpProviderAuth {
  static constexpr std::string_view TYPE_PATH = "klt_config::http_credential_provider::HttpProviderAuth";
  std::optional<HeaderValue> auth;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("HttpProviderAuth")
        .field("auth", auth ? std::optional<std::string_view>(base::REDACTED) : std::nullopt)
        .finish();
  }
};

using Op = op::Operation<HttpProviderAuth, Credentials, CredentialsError>;

// A success status whose body cannot be read is retried like a server error.
class HttpCredentialRetryClassifier final : public api::retries::classifiers::ClassifyRetry {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("HttpCredentialRetryClassifier"); }
  api::retries::classifiers::RetryAction classify_retry(
      const api::interceptors::context::InterceptorContext& ctx) const override {
    using api::retries::classifiers::RetryAction;
    const auto* oe = ctx.output_or_error();
    if (!oe || oe->has_value()) return RetryAction::no_action_indicated();
    const auto* operation = oe->error().as<api::interceptors::context::OrchestratorError::Operation>();
    if (!operation) return RetryAction::no_action_indicated();
    const auto* ce = operation->err.borrow_as<CredentialsError>();
    const Response* r = ctx.response();
    if (ce && ce->kind() == CredentialsError::Kind::Unhandled && r && r->status().is_success()) {
      return RetryAction::server_error();
    }
    return RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "HttpCredentialRetryClassifier"; }
};

}  // namespace

struct HttpCredentialProvider::State {
  Op operation;
};

base::Result<Credentials, CredentialsError> parse_response(std::string_view provider_name,
                                                           const Response& response) {
  if (!response.status().is_success()) {
    return base::err(CredentialsError::provider_error("Non-success status from HTTP credential provider: " +
                                                      base::debug(response.status())));
  }
  std::string_view body = response.body().bytes().value_or("");
  if (auto bad = base::utf8::check(body)) {
    return base::err(
        CredentialsError::unhandled("invalid utf-8 sequence from index " + std::to_string(bad->valid_up_to)));
  }
  auto doc = json_credentials::parse_json_credentials(body);
  if (!doc) return base::err(CredentialsError::unhandled(base::BoxError(std::move(doc.error()))));
  if (const auto* se = std::get_if<json_credentials::DocumentServiceError>(&*doc)) {
    return base::err(
        CredentialsError::provider_error("failed to load credentials [" + se->code + "]: " + se->message));
  }
  auto& dc = std::get<json_credentials::DocumentCredentials>(*doc);
  auto b = klt_credential_types::CredentialsBuilder()
               .access_key_id(std::move(dc.access_key_id))
               .secret_access_key(dc.secret_access_key.expose_secret())
               .account_id(std::move(dc.account_id))
               .expiry(dc.expiration)
               .provider_name(provider_name);
  b.set_session_token(dc.session_token.expose_secret());
  return std::move(b).build();
}

HttpCredentialProvider HttpCredentialProvider::Builder::build(std::string_view provider_name,
                                                              std::string endpoint, std::string path) && {
  provider_config::ProviderConfig config = config_ ? *std::move(config_) : provider_config::ProviderConfig();
  klt_tamber_types::timeout::TimeoutConfig timeouts;
  timeouts.connect_timeout =
      klt_tamber_types::timeout::TimeoutConfig::Timeout::set(base::Duration::from_secs(2));
  timeouts.read_timeout =
      klt_tamber_types::timeout::TimeoutConfig::Timeout::set(base::Duration::from_secs(5));

  klt_tamber_types::config_bag::Layer layer("SensitiveOutput");
  layer.store_put(api::orchestrator::SensitiveOutput{});
  layer.store_put(timeouts);
  api::runtime_components::RuntimeComponentsBuilder components("HttpCredentialProvider");
  if (config.http_client()) components.set_http_client(*config.http_client());
  components.set_time_source(config.time_source());

  auto b = op::OperationBuilder<HttpProviderAuth, Credentials, CredentialsError>()
               .service_name("HttpCredentialProvider")
               .operation_name("LoadCredentials")
               .interceptor(
                   klt_tamber_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor{})
               .endpoint_url(endpoint)
               .no_auth();
  if (config.sleep_impl()) {
    klt_tamber_types::retry::RetryConfig retry = klt_tamber_types::retry::RetryConfig::standard();
    retry.with_max_attempts(3)
        .with_initial_backoff(base::Duration::from_secs(1))
        .with_max_backoff(base::Duration::from_secs(20));
    b = std::move(b).standard_retry(retry);
    components.push_retry_classifier(HttpCredentialRetryClassifier{})
        .push_retry_classifier(
            klt_tamber_runtime::client::retries::classifiers::TransientErrorClassifier<CredentialsError>{})
        .push_retry_classifier(
            klt_tamber_runtime::client::retries::classifiers::HttpStatusCodeClassifier({500, 502, 503, 504}));
    components.set_sleep_impl(*config.sleep_impl());
  } else {
    b = std::move(b).no_retry();
  }
  auto operation =
      std::move(b)
          .runtime_plugin(api::runtime_plugin::StaticRuntimePlugin()
                              .with_config(std::move(layer).freeze())
                              .with_runtime_components(std::move(components)))
          .runtime_plugin(detail::call_metrics("klt_config::http_credential_provider", config.time_source(),
                                               api::orchestrator::Metadata(path, std::string(provider_name))))
          .serializer([path = std::move(path)](HttpProviderAuth in) -> base::Result<Request, base::BoxError> {
            Request r("GET", std::string_view(path));
            r.headers().insert("accept", HeaderValue::from_static("application/json"));
            if (in.auth) r.headers().insert("authorization", std::move(*in.auth));
            return r;
          })
          .deserializer(
              [name = provider_name](const Response& r)
                  -> base::Result<Credentials, api::orchestrator::OrchestratorError<CredentialsError>> {
                auto c = parse_response(name, r);
                if (!c)
                  return base::err(api::orchestrator::OrchestratorError<CredentialsError>::operation(
                      std::move(c.error())));
                return std::move(*c);
              })
          .build();
  return HttpCredentialProvider(std::make_shared<const State>(State{std::move(operation)}));
}

base::Task<CredentialsResult> HttpCredentialProvider::credentials(std::optional<HeaderValue> auth) const {
  auto st = st_;
  // Temporaries stay out of co_await operands: g++ 12 destroys them twice.
  auto call = st->operation.invoke(HttpProviderAuth{std::move(auth)});
  auto out = co_await std::move(call);
  if (out) {
    out->record_feature(klt_credential_types::credential_feature::KltCredentialFeature::CredentialsHttp);
    co_return std::move(*out);
  }
  if (const auto* se = out.error().as<api::result::ServiceError<CredentialsError, Response>>()) {
    co_return base::err(se->source);
  }
  co_return base::err(CredentialsError::unhandled(base::BoxError(std::move(out.error()))));
}

void HttpCredentialProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("HttpCredentialProvider").field("operation", std::string_view("LoadCredentials")).finish();
}

}  // namespace klt_config::http_credential_provider
