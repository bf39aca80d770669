#pragma once
// The frame of one operation, written once: its plugin (serializer, deserializer, auth option,
// endpoint parameters, metadata), its retry classifiers, and `send`, which runs it through the
// orchestrator on the client's plugins. An operation is a small record:
//
//   struct Op {
//     static constexpr std::string_view NAME;            // "CreateToken"
//     static constexpr std::string_view ERROR_TYPE_PATH; // the error's type name
//     static constexpr bool SIGNED;                      // SigV4, else no auth
//     using Input = ...; using Output = ...;             // both carry TYPE_PATH and debug_fmt
//     using Error = klt_client_frame::errors::OperationError<Op>;
//     static base::Result<Request, base::BoxError> serialize(const Input&);
//     static base::Result<Output, Error> read_output(const Response&);   // 2xx
//     static Error read_error(const Response&);                          // anything else
//     // optional: static void configure(klt_tamber_types::config_bag::Layer&, const client::Handle&);
//   };
//
// Every operation of these clients moves a secret in its request or its response, so every one is
// marked sensitive: no body reaches a log unless the user asks for sensitive bodies.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/async/runtime.h"
#include "base/fatal.h"
#include "base/result.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_runtime/retries/classifiers.h"
#include "klt_tamber_runtime/client/orchestrator.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime/client/stalled_stream_protection.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/ser_de.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/config_bag.h"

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

// The endpoint parameters of a call under `conf`, with the endpoint URL in force.
template <class P>
P endpoint_params(const client::Config& conf, const std::optional<std::string>& endpoint_url) {
  P params;
  params.region = conf.region;
  params.use_fips = conf.use_fips.value_or(false);
  params.use_dual_stack = conf.use_dual_stack.value_or(false);
  params.endpoint = endpoint_url;
  return params;
}

template <class Op>
class Serializer final : public api::ser_de::SerializeRequest {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.write(Op::NAME);
    f.write("Serializer");
  }
  base::Result<Request, base::BoxError> serialize_input(
      ctxns::Input input, klt_tamber_types::config_bag::ConfigBag&) const override {
    auto typed = std::move(input).template downcast<typename Op::Input>();
    if (!typed) base::fatal("correct type");
    return Op::serialize(*typed);
  }
};

template <class Op>
class Deserializer final : public api::ser_de::DeserializeResponse {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.write(Op::NAME);
    f.write("Deserializer");
  }
  ctxns::OutputOrError deserialize_nonstreaming(const Response& response) const override {
    if (!response.status().is_success()) {
      return base::err(ctxns::OrchestratorError::operation(ctxns::Error::erase(Op::read_error(response))));
    }
    auto out = Op::read_output(response);
    if (!out)
      return base::err(ctxns::OrchestratorError::operation(ctxns::Error::erase(std::move(out.error()))));
    return ctxns::Output::erase(std::move(*out));
  }
};

// Puts the call's endpoint parameters in the interceptor state before anything else runs, where an
// attempt that resolves its endpoint after the identity reads them. One per plugin that sets them:
// the operation's, then a call's override, whose later copy wins.
template <class P>
class EndpointParamsInterceptor final : public api::interceptors::Intercept {
 public:
  explicit EndpointParamsInterceptor(P params) : params_(std::move(params)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("EndpointParamsInterceptor"); }
  std::string_view name() const override { return "EndpointParamsInterceptor"; }
  api::interceptors::HookResult read_before_execution(
      const ctxns::InputView&, klt_tamber_types::config_bag::ConfigBag& bag) const override {
    bag.interceptor_state().store_put(api::endpoint::EndpointResolverParams::new_(P(params_)));
    return {};
  }

 private:
  P params_;
};

// The one auth option of Op: bearer when it says so (Op::BEARER), else SigV4 or none.
template <class Op>
api::auth::AuthSchemeId auth_scheme_of() {
  if constexpr (requires { Op::BEARER; }) {
    if (Op::BEARER) return api::auth::HTTP_BEARER_AUTH_SCHEME_ID;
  }
  return Op::SIGNED ? api::auth::SIGV4_SCHEME_ID : api::auth::NO_AUTH_SCHEME_ID;
}

// The plugin of operation Op on a client with endpoint parameters P.
template <class Op, class P>
api::runtime_plugin::StaticRuntimePlugin operation_plugin(const client::Handle& h) {
  klt_tamber_types::config_bag::Layer layer{std::string(Op::NAME)};
  layer.store_put(
      api::ser_de::SharedRequestSerializer(api::ser_de::SharedRequestSerializer::new_(Serializer<Op>{})));
  layer.store_put(api::ser_de::SharedResponseDeserializer(
      api::ser_de::SharedResponseDeserializer::new_(Deserializer<Op>{})));
  layer.store_put(api::auth::AuthSchemeOptionResolverParams::new_(
      api::auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
  layer.store_put(api::endpoint::EndpointResolverParams::new_(endpoint_params<P>(h.conf, h.endpoint_url)));
  layer.store_put(api::orchestrator::Metadata(std::string(Op::NAME), h.service_name));
  layer.store_put(api::orchestrator::SensitiveOutput{});
  if constexpr (requires { Op::configure(layer, h); }) Op::configure(layer, h);

  using E = typename Op::Error;
  api::runtime_components::RuntimeComponentsBuilder rc(Op::NAME);
  rc.set_auth_scheme_option_resolver(
        api::auth::static_resolver::StaticAuthSchemeOptionResolver({auth_scheme_of<Op>()}))
      .push_retry_classifier(klt_tamber_runtime::client::retries::classifiers::TransientErrorClassifier<E>{})
      .push_retry_classifier(
          klt_tamber_runtime::client::retries::classifiers::ModeledAsRetryableClassifier<E>{})
      .push_retry_classifier(klt_runtime::retries::classifiers::KltErrorCodeClassifier<E>{})
      // A body that stops moving ends the call after the configured grace period.
      .push_interceptor(
          klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionInterceptor{})
      .push_interceptor(EndpointParamsInterceptor<P>(endpoint_params<P>(h.conf, h.endpoint_url)));
  return api::runtime_plugin::StaticRuntimePlugin()
      .with_config(std::move(layer).freeze())
      .with_runtime_components(std::move(rc));
}

// The settings one call overrides, above the client's and the operation's: what `over` sets,
// with the endpoint parameters made again from the client's configuration under it.
template <class Op, class P>
api::runtime_plugin::StaticRuntimePlugin config_override_plugin(const client::Handle& h,
                                                                const client::Config& over) {
  const client::Config merged = client::overlay(h.conf, over);
  klt_tamber_types::config_bag::Layer layer{"config_override"};
  const P params = endpoint_params<P>(merged, over.endpoint_url ? over.endpoint_url : h.endpoint_url);
  layer.store_put(api::endpoint::EndpointResolverParams::new_(P(params)));
  api::runtime_components::RuntimeComponentsBuilder rc("config_override");
  rc.push_interceptor(EndpointParamsInterceptor<P>(params));
  client::put_settings(over, layer, rc);
  return api::runtime_plugin::StaticRuntimePlugin()
      .with_config(std::move(layer).freeze())
      .with_runtime_components(std::move(rc));
}

namespace detail {
// A number from 1000000 to 9999999 that tells one call's events apart from another's.
uint32_t invocation_number();

// The call keeps the client and the operation's plugins alive while it runs: a task may outlive
// the client object it was started from.
template <class Op>
base::Task<base::Result<typename Op::Output, SdkError<Op>>> run(
    std::shared_ptr<const client::Handle> handle, std::shared_ptr<const client::OperationPlugins> op,
    ctxns::Input input) {
  namespace orch = klt_tamber_runtime::client::orchestrator;
  const orch::Span span(orch::LogScope(), op->span_name, "sdk_invocation_id", invocation_number());
  auto task =
      orch::invoke(handle->service_name, op->operation_name, std::move(input), op->plugins, span.scope());
  auto out = co_await std::move(task);
  if (out) {
    auto typed = std::move(*out).template downcast<typename Op::Output>();
    if (!typed) base::fatal("correct output type");
    co_return std::move(*typed);
  }
  co_return base::err(std::move(out.error()).map_service_error([](ctxns::Error e) {
    auto typed = std::move(e).template downcast<typename Op::Error>();
    if (!typed) base::fatal("correct error type");
    return std::move(*typed);
  }));
}
}  // namespace detail

// The client's plugins plus operation Op's own, made once per client.
template <class Op, class Traits>
std::shared_ptr<const client::OperationPlugins> plugins_of(const client::Handle& h) {
  return h.operations.get(&Op::NAME, [&h] {
    return client::OperationPlugins{
        std::string(Op::NAME), h.service_name + "." + std::string(Op::NAME),
        api::runtime_plugin::RuntimePlugins(h.runtime_plugins)
            .with_operation_plugin(operation_plugin<Op, typename Traits::Params>(h))};
  });
}

// Runs Op once on a client of Traits: the client's plugins plus the operation's own, and above
// them the settings `over` overrides for this call.
template <class Op, class Traits>
base::Task<base::Result<typename Op::Output, SdkError<Op>>> send(
    const std::shared_ptr<const client::Handle>& handle, typename Op::Input input,
    const std::optional<client::Config>& over = std::nullopt) {
  auto op = plugins_of<Op, Traits>(*handle);
  if (over) {
    client::OperationPlugins with{
        op->operation_name, op->span_name,
        api::runtime_plugin::RuntimePlugins(op->plugins)
            .with_operation_plugin(config_override_plugin<Op, typename Traits::Params>(*handle, *over))};
    op = std::make_shared<const client::OperationPlugins>(std::move(with));
  }
  return detail::run<Op>(handle, std::move(op), ctxns::Input::erase(std::move(input)));
}

}  // namespace klt_client_frame::operation
