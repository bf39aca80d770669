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

#include <memory>
#include <string>
#include <utility>

#include "base/async/runtime.h"
#include "base/fatal.h"
#include "base/result.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_runtime/retries/classifiers.h"
#include "klt_tamber_runtime/client/orchestrator.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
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
  P params;
  params.region = h.conf.region;
  params.use_fips = h.conf.use_fips.value_or(false);
  params.use_dual_stack = h.conf.use_dual_stack.value_or(false);
  params.endpoint = h.endpoint_url;
  layer.store_put(api::endpoint::EndpointResolverParams::new_(std::move(params)));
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
      .push_retry_classifier(klt_runtime::retries::classifiers::KltErrorCodeClassifier<E>{});
  return api::runtime_plugin::StaticRuntimePlugin()
      .with_config(std::move(layer).freeze())
      .with_runtime_components(std::move(rc));
}

namespace detail {
struct CallState {
  std::string service_name;
  std::string operation_name;
  api::runtime_plugin::RuntimePlugins plugins;
};

template <class Op>
base::Task<base::Result<typename Op::Output, SdkError<Op>>> run(std::shared_ptr<const CallState> st,
                                                                ctxns::Input input) {
  auto task = klt_tamber_runtime::client::orchestrator::invoke(st->service_name, st->operation_name,
                                                               std::move(input), st->plugins);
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

// Runs Op once on a client of Traits: the client's plugins plus the operation's own.
template <class Op, class Traits>
base::Task<base::Result<typename Op::Output, SdkError<Op>>> send(
    const std::shared_ptr<const client::Handle>& handle, typename Op::Input input) {
  const auto& h = *handle;
  auto st = std::make_shared<detail::CallState>(
      detail::CallState{h.service_name, std::string(Op::NAME),
                        api::runtime_plugin::RuntimePlugins(h.runtime_plugins)
                            .with_operation_plugin(operation_plugin<Op, typename Traits::Params>(h))});
  ctxns::Input erased = ctxns::Input::erase(std::move(input));
  return detail::run<Op>(std::move(st), std::move(erased));
}

}  // namespace klt_client_frame::operation
