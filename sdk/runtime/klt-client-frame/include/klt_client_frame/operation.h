#pragma once
// The frame of one generated operation, written once: its plugin (serializer, deserializer, auth
// parameters, metadata), its components (the endpoint-parameters interceptor and the retry
// classifiers), and `send`, which runs it through the orchestrator on the client's plugins. An
// operation is a small generated record:
//
//   struct CreateToken {
//     static constexpr std::string_view NAME, MODULE, ERROR_TYPE_PATH;
//     using Service = Traits;                           // the client's traits (client.h)
//     using Input = ...; using Output = ...;            // generated records
//     using Error = klt_client_frame::errors::OperationError<CreateToken>;
//     static constexpr std::span<const ExceptionShape> ERRORS;
//     static constexpr bool READS_BODY, SENSITIVE_OUTPUT, SIGNED;
//     // RestJson: METHOD, PATH; Query: XML_ROOT, XML_RESULT; a token member: IDEMPOTENCY_TOKEN
//   };

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/async/runtime.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/result.h"
#include "klt_client_frame/auth.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/features.h"
#include "klt_client_frame/protocol.h"
#include "klt_runtime/auth.h"
#include "klt_runtime/retries/classifiers.h"
#include "klt_tamber_runtime/client/orchestrator.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime/client/stalled_stream_protection.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/interceptors/error.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/ser_de.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_types/region.h"

namespace klt_client_frame::operation {

namespace api = klt_tamber_runtime_api::client;
namespace ctxns = klt_tamber_runtime_api::client::interceptors::context;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

template <class Op>
using SdkError = api::result::SdkError<typename Op::Error, Response>;

// The operation's own error when the call failed with one (a modelled exception or Unhandled),
// else null (time-out, dispatch failure, unreadable response, construction failure).
template <class Op>
const typename Op::Error* service_error(const SdkError<Op>& e) {
  const auto* s = e.template as<api::result::ServiceError<typename Op::Error, Response>>();
  return s != nullptr ? &s->source : nullptr;
}

namespace detail {
// "<Op><suffix>", made once per operation.
template <class Op, class Suffix>
const std::string& named() {
  static const std::string n = std::string(Op::NAME) + std::string(Suffix::TEXT);
  return n;
}
struct SerializerSuffix {
  static constexpr std::string_view TEXT = "RequestSerializer";
};
struct DeserializerSuffix {
  static constexpr std::string_view TEXT = "ResponseDeserializer";
};
struct InterceptorSuffix {
  static constexpr std::string_view TEXT = "EndpointParamsInterceptor";
};
}  // namespace detail

template <class Op>
class Serializer final : public api::ser_de::SerializeRequest {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.write(detail::named<Op, detail::SerializerSuffix>());
  }
  base::Result<Request, base::BoxError> serialize_input(
      ctxns::Input input, klt_tamber_types::config_bag::ConfigBag& cfg) const override {
    auto typed = std::move(input).template downcast<typename Op::Input>();
    if (!typed) base::fatal("correct type");
    const auto* settings = cfg.load<protocol::HeaderSerializationSettings>();
    return protocol::serialize<Op>(*typed,
                                   settings != nullptr ? *settings : protocol::HeaderSerializationSettings{});
  }
};

template <class Op>
class Deserializer final : public api::ser_de::DeserializeResponse {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.write(detail::named<Op, detail::DeserializerSuffix>());
  }
  ctxns::OutputOrError deserialize_nonstreaming(const Response& response) const override {
    BASE_DEBUG(Op::MODULE, "", base::log::dbg("request_id", protocol::request_id_of(response)));
    if (!response.status().is_success()) {
      return base::err(
          ctxns::OrchestratorError::operation(ctxns::Error::erase(protocol::read_error<Op>(response))));
    }
    auto out = protocol::read_output<Op>(response);
    if (!out)
      return base::err(ctxns::OrchestratorError::operation(ctxns::Error::erase(std::move(out.error()))));
    return ctxns::Output::erase(std::move(*out));
  }
};

// Puts the endpoint parameters of the call into its interceptor state, from the region, FIPS,
// dual-stack and endpoint settings the bag holds for it (a call's override above the client's).
template <class Op>
class EndpointParamsInterceptor final : public api::interceptors::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write(name()); }
  std::string_view name() const override { return detail::named<Op, detail::InterceptorSuffix>(); }
  api::interceptors::HookResult read_before_execution(
      const ctxns::InputView& v, klt_tamber_types::config_bag::ConfigBag& cfg) const override {
    if (v.input().template borrow_as<typename Op::Input>() == nullptr) {
      return base::err(
          base::BoxError(base::StringError("failed to downcast to " + std::string(Op::Input::NAME))));
    }
    auto params = Op::Service::endpoint_params(cfg);
    cfg.interceptor_state().store_put(api::endpoint::EndpointResolverParams::new_(std::move(params)));
    return {};
  }
};

// The SigV4 settings of a signed operation: signature in the headers, double URI encoding,
// normalised path, no payload-hash header, the client's region and the service's signing name.
void sign_in_headers(klt_tamber_types::config_bag::Layer& layer, const client::Handle& h,
                     std::string_view signing_name);

// The plugin of operation Op: its layer and its components.
template <class Op>
api::runtime_plugin::StaticRuntimePlugin operation_plugin(const client::Handle& h) {
  using S = typename Op::Service;
  klt_tamber_types::config_bag::Layer layer{std::string(Op::NAME)};
  layer.store_put(
      api::ser_de::SharedRequestSerializer(api::ser_de::SharedRequestSerializer::new_(Serializer<Op>{})));
  layer.store_put(api::ser_de::SharedResponseDeserializer(
      api::ser_de::SharedResponseDeserializer::new_(Deserializer<Op>{})));
  if constexpr (requires { S::AUTH_DEFAULT; }) {
    layer.store_put(api::auth::AuthSchemeOptionResolverParams::new_(auth::Params<S>{std::string(Op::NAME)}));
  } else {
    layer.store_put(api::auth::AuthSchemeOptionResolverParams::new_(
        api::auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
  }
  if constexpr (Op::SENSITIVE_OUTPUT) layer.store_put(api::orchestrator::SensitiveOutput{});
  layer.store_put(api::orchestrator::Metadata(std::string(Op::NAME), h.service_name));
  if constexpr (Op::SIGNED) sign_in_headers(layer, h, S::SIGNING_NAME);

  using E = typename Op::Error;
  api::runtime_components::RuntimeComponentsBuilder rc(Op::NAME);
  rc.push_interceptor(EndpointParamsInterceptor<Op>{})
      .push_retry_classifier(klt_tamber_runtime::client::retries::classifiers::TransientErrorClassifier<E>{})
      .push_retry_classifier(
          klt_tamber_runtime::client::retries::classifiers::ModeledAsRetryableClassifier<E>{})
      .push_retry_classifier(klt_runtime::retries::classifiers::KltErrorCodeClassifier<E>{})
      // A body that stops moving ends the call after the configured grace period.
      .push_interceptor(
          klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionInterceptor{});
  return api::runtime_plugin::StaticRuntimePlugin()
      .with_config(std::move(layer).freeze())
      .with_runtime_components(std::move(rc));
}

// The settings one call overrides, above the client's and the operation's.
api::runtime_plugin::StaticRuntimePlugin config_override_plugin(const client::Handle& h,
                                                                const client::Config& over);

namespace detail {
// A number from 1000000 to 9999999 that tells one call's events apart from another's; drawn only
// for a service span the filter wants.
uint32_t invocation_number();

// The call keeps the client and the operation's plugins alive while it runs: a task may outlive
// the client object it was started from.
template <class Op>
base::Task<base::Result<typename Op::Output, SdkError<Op>>> run(
    std::shared_ptr<const client::Handle> handle, std::shared_ptr<const client::OperationPlugins> op,
    ctxns::Input input) {
  namespace orch = klt_tamber_runtime::client::orchestrator;
  std::optional<orch::Span> span;
  if (!op->span_name.empty())
    span.emplace(orch::SpanMeta{base::log::Level::Debug, Op::MODULE}, orch::LogScope(), op->span_name,
                 op->span_before, "sdk_invocation_id", invocation_number, op->span_after);
  auto task = orch::invoke(handle->service_name, op->operation_name, std::move(input), op->plugins,
                           span ? span->scope() : orch::LogScope());
  auto out = co_await std::move(task);
  if (out) {
    auto typed = std::move(*out).template downcast<typename Op::Output>();
    if (!typed) base::fatal("correct output type: " + base::debug(typed.error()));
    co_return std::move(*typed);
  }
  co_return base::err(std::move(out.error()).map_service_error([](ctxns::Error e) {
    auto typed = std::move(e).template downcast<typename Op::Error>();
    if (!typed) base::fatal("correct error type: " + base::debug(typed.error()));
    return std::move(*typed);
  }));
}

client::OperationPlugins make_plugins(const client::Handle& h, std::string_view operation, bool span,
                                      api::runtime_plugin::StaticRuntimePlugin own,
                                      std::vector<api::runtime_plugin::StaticRuntimePlugin> extra,
                                      bool auth_options_plugin);
}  // namespace detail

// The client's plugins plus operation Op's own, made once per client; a paginator's calls carry
// the paginator's feature tracker too.
template <class Op>
std::shared_ptr<const client::OperationPlugins> plugins_of(const client::Handle& h, bool paginated = false) {
  using S = typename Op::Service;
  static const char page_key = 0;
  return h.operations.get(
      paginated ? static_cast<const void*>(&page_key) : static_cast<const void*>(&Op::NAME), [&h, paginated] {
        std::vector<api::runtime_plugin::StaticRuntimePlugin> extra;
        if constexpr (requires { Op::IDEMPOTENCY_TOKEN; })
          extra.push_back(features::idempotency_token_plugin<Op>());
        if (paginated) extra.push_back(features::paginator_feature_tracker_plugin());
        return detail::make_plugins(
            h, Op::NAME, S::SERVICE_SPAN, operation_plugin<Op>(h), std::move(extra),
            !requires { S::AUTH_DEFAULT; });
      });
}

// Runs Op once: the client's plugins plus the operation's own, and above them the settings `over`
// overrides for this call.
template <class Op>
base::Task<base::Result<typename Op::Output, SdkError<Op>>> send(
    const std::shared_ptr<const client::Handle>& handle, typename Op::Input input,
    const std::optional<client::Config>& over = std::nullopt, bool paginated = false) {
  auto op = plugins_of<Op>(*handle, paginated);
  if (over) {
    client::OperationPlugins with = *op;
    with.plugins = api::runtime_plugin::RuntimePlugins(op->plugins)
                       .with_operation_plugin(config_override_plugin(*handle, *over));
    op = std::make_shared<const client::OperationPlugins>(std::move(with));
  }
  return detail::run<Op>(handle, std::move(op), ctxns::Input::erase(std::move(input)));
}

}  // namespace klt_client_frame::operation
