#pragma once
// Operations assembled in code rather than by a generated client: names, components, settings,
// extra plugins and a serializer and deserializer given as functions. They run through the full
// orchestrator on top of the default plugins.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/result.h"
#include "klt_tamber_runtime/client/auth/no_auth.h"
#include "klt_tamber_runtime/client/defaults.h"
#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime/client/orchestrator.h"
#include "klt_tamber_runtime/client/orchestrator/endpoints.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_runtime/client/retries/strategy.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_runtime_api/client/ser_de.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_tamber_types/retry_config.h"

namespace klt_tamber_runtime::client::orchestrator::operation {

namespace api = klt_tamber_runtime_api::client;
namespace ctxns = klt_tamber_runtime_api::client::interceptors::context;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::orchestrator::operation";

// The endpoint parameters of an operation with a fixed URL: there are none.
struct NoEndpointParams {
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime::client::orchestrator::operation::NoEndpointParams";
  void debug_fmt(base::Formatter& f) const { f.write("NoEndpointParams"); }
};

template <class I>
class FnSerializer final : public api::ser_de::SerializeRequest {
 public:
  using Fn = std::function<base::Result<Request, base::BoxError>(I)>;
  explicit FnSerializer(Fn fn) : fn_(std::move(fn)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("FnSerializer"); }
  base::Result<Request, base::BoxError> serialize_input(
      ctxns::Input input, klt_tamber_types::config_bag::ConfigBag&) const override {
    auto typed = std::move(input).template downcast<I>();
    if (!typed) base::fatal("correct type");
    return fn_(std::move(*typed));
  }

 private:
  Fn fn_;
};

template <class O, class E>
class FnDeserializer final : public api::ser_de::DeserializeResponse {
 public:
  using Fn = std::function<base::Result<O, api::orchestrator::OrchestratorError<E>>(const Response&)>;
  explicit FnDeserializer(Fn fn) : fn_(std::move(fn)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("FnDeserializer"); }
  ctxns::OutputOrError deserialize_nonstreaming(const Response& response) const override {
    auto out = fn_(response);
    if (out) return ctxns::Output::erase(std::move(*out));
    return base::err(
        std::move(out.error()).map_operation_error([](E e) { return ctxns::Error::erase(std::move(e)); }));
  }

 private:
  Fn fn_;
};

template <class I, class O, class E>
class Operation {
 public:
  using SdkError = api::result::SdkError<E, Response>;

  const std::string& service_name() const { return st_->service_name; }
  const std::string& operation_name() const { return st_->operation_name; }
  const api::runtime_plugin::RuntimePlugins& runtime_plugins() const { return st_->plugins; }

  // May run many times at once; each call has its own bag and context.
  base::Task<base::Result<O, SdkError>> invoke(I input) const {
    ctxns::Input erased = ctxns::Input::erase(std::move(input));
    return run(st_, std::move(erased));
  }

 private:
  template <class, class, class>
  friend class OperationBuilder;
  struct State {
    std::string service_name;
    std::string operation_name;
    api::runtime_plugin::RuntimePlugins plugins;
    // The fields of the "invoke" span, rendered once.
    std::string span_fields;
  };
  explicit Operation(std::shared_ptr<const State> st) : st_(std::move(st)) {}

  static base::Task<base::Result<O, SdkError>> run(std::shared_ptr<const State> st, ctxns::Input input) {
    Span span(SpanMeta{base::log::Level::Debug, TARGET}, LogScope(), "invoke", st->span_fields);
    auto task = orchestrator::invoke(st->service_name, st->operation_name, std::move(input), st->plugins,
                                     span.scope());
    auto out = co_await std::move(task);
    if (out) {
      auto typed = std::move(*out).template downcast<O>();
      if (!typed) base::fatal("correct type");
      co_return std::move(*typed);
    }
    co_return base::err(std::move(out.error()).map_service_error([](ctxns::Error e) {
      auto typed = std::move(e).template downcast<E>();
      if (!typed) base::fatal("correct type");
      return std::move(*typed);
    }));
  }

  std::shared_ptr<const State> st_;
};

template <class I, class O, class E>
class OperationBuilder {
 public:
  OperationBuilder() = default;

  OperationBuilder service_name(std::string name) && {
    service_name_ = std::move(name);
    return std::move(*this);
  }
  OperationBuilder operation_name(std::string name) && {
    operation_name_ = std::move(name);
    return std::move(*this);
  }
  // Every attempt goes to `url`, whatever endpoint parameters the bag holds.
  OperationBuilder endpoint_url(std::string_view url) && {
    config_.store_put(api::endpoint::EndpointResolverParams::new_(NoEndpointParams{}));
    components_.set_endpoint_resolver(endpoints::StaticUriEndpointResolver(std::string(url)));
    return std::move(*this);
  }
  template <class P>
  OperationBuilder runtime_plugin(P plugin) && {
    if constexpr (std::is_same_v<P, api::runtime_plugin::SharedRuntimePlugin>) {
      plugins_.push_back(std::move(plugin));
    } else {
      plugins_.push_back(api::runtime_plugin::SharedRuntimePlugin::new_(std::move(plugin)));
    }
    return std::move(*this);
  }
  template <class Interceptor>
  OperationBuilder interceptor(Interceptor i) && {
    components_.push_interceptor(std::move(i));
    return std::move(*this);
  }
  // The no-auth scheme, without identity caching.
  OperationBuilder no_auth() && {
    config_.store_put(api::auth::AuthSchemeOptionResolverParams::new_(
        api::auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
    components_
        .set_auth_scheme_option_resolver(
            api::auth::static_resolver::StaticAuthSchemeOptionResolver({api::auth::NO_AUTH_SCHEME_ID}))
        .push_auth_scheme(auth::no_auth::NoAuthScheme{})
        .set_identity_cache(identity::cache::IdentityCache::no_cache())
        .set_identity_resolver(
            api::auth::NO_AUTH_SCHEME_ID,
            api::identity::SharedIdentityResolver::new_(identity::no_auth::NoAuthIdentityResolver{}));
    return std::move(*this);
  }
  OperationBuilder no_retry() && {
    components_.set_retry_strategy(retries::strategy::NeverRetryStrategy{});
    return std::move(*this);
  }
  OperationBuilder standard_retry(const klt_tamber_types::retry::RetryConfig& config) && {
    config_.store_put(config);
    components_.set_retry_strategy(retries::strategy::StandardRetryStrategy{});
    return std::move(*this);
  }
  OperationBuilder serializer(typename FnSerializer<I>::Fn fn) && {
    config_.store_put(api::ser_de::SharedRequestSerializer(
        api::ser_de::SharedRequestSerializer::new_(FnSerializer<I>(std::move(fn)))));
    return std::move(*this);
  }
  OperationBuilder deserializer(typename FnDeserializer<O, E>::Fn fn) && {
    config_.store_put(api::ser_de::SharedResponseDeserializer(
        api::ser_de::SharedResponseDeserializer::new_(FnDeserializer<O, E>(std::move(fn)))));
    return std::move(*this);
  }

  // Both names are required; their absence is a programming error.
  Operation<I, O, E> build() && {
    if (!service_name_) base::fatal("service_name required");
    if (!operation_name_) base::fatal("operation_name required");
    config_.store_put(api::orchestrator::Metadata(*operation_name_, *service_name_));
    defaults::DefaultPluginInputs inputs;
    inputs.retry_partition_name = *service_name_;
    auto plugins = api::runtime_plugin::RuntimePlugins()
                       .with_client_plugins(defaults::default_plugins(std::move(inputs)))
                       .with_client_plugin(api::runtime_plugin::StaticRuntimePlugin()
                                               .with_config(std::move(config_).freeze())
                                               .with_runtime_components(std::move(components_)));
    for (auto& p : plugins_) plugins = std::move(plugins).with_client_plugin(std::move(p));
    using State = typename Operation<I, O, E>::State;
    std::string fields = rpc_span_fields(*service_name_, *operation_name_);
    return Operation<I, O, E>(std::make_shared<const State>(State{
        *std::move(service_name_), *std::move(operation_name_), std::move(plugins), std::move(fields)}));
  }

 private:
  api::runtime_components::RuntimeComponentsBuilder components_{"operation"};
  std::vector<api::runtime_plugin::SharedRuntimePlugin> plugins_;
  klt_tamber_types::config_bag::Layer config_{"operation"};
  std::optional<std::string> service_name_;
  std::optional<std::string> operation_name_;
};

}  // namespace klt_tamber_runtime::client::orchestrator::operation
