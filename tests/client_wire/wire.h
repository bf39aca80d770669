#pragma once
// What the tests of this folder share: the HTTP engine as the application's client runs it, over
// plain sockets, and the runtime for calls through the application's own client.

#include <memory>
#include <optional>
#include <string>

#include "klt_tamber_http_client/client.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace client_wire {

// The engine on `ex`; requests for https hosts go through `https_proxy` when one is given.
inline klt_tamber_runtime_api::client::http::SharedHttpClient plain_http(
    base::Executor ex, std::optional<std::string> https_proxy = std::nullopt) {
  namespace hc = klt_tamber_http_client;
  return hc::client::build_with_connector_fn(
      [ex, https_proxy](const std::optional<klt_tamber_runtime_api::client::http::HttpConnectorSettings>& s,
                        const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents* c) {
        hc::client::ConnectorBuilder b;
        b.connector_settings = s;
        if (c != nullptr) b.sleep = c->sleep_impl();
        b.proxy_config = https_proxy ? hc::proxy::ProxyConfig{hc::proxy::ProxyConfig::Https{
                                           {*https_proxy, std::nullopt, std::nullopt}}}
                                     : hc::proxy::ProxyConfig::disabled();
        b.executor = ex;
        return hc::client::Connector(b.build());
      });
}

// The runtime that calls through the application's own HTTP client run on. That client lives for
// the process and its pooled connections belong to the runtime that opened them: made before the
// client's first use, this runtime goes after it at exit.
inline std::shared_ptr<base::Runtime> app_runtime() {
  static const std::shared_ptr<base::Runtime> rt = base::Runtime::build({.worker_threads = 2}).value();
  return rt;
}

}  // namespace client_wire
