#pragma once
// What the tests of this folder share: the HTTP engine as the application's client runs it, over
// plain sockets, the runtime for calls through the application's own client, and the code-assistant
// handle's options inside the browser-based shell.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "klt_tamber_http_client/client.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "yeb_api_client/client.h"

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

// Inside the shell, with `home` and `vars` as the environment (the region set, the instance-metadata
// service off) and the service's endpoint on a closed loopback port.
inline yeb_api_client::Options shell_options(const std::filesystem::path& home,
                                             klt_types::os_shim_internal::VarMap vars,
                                             klt_tamber_runtime_api::client::http::SharedHttpClient http,
                                             base::Duration credentials_timeout) {
  using yeb_settings::Json;
  yeb_api_client::Options o;
  o.in_vantlet = [] { return true; };
  o.credentials_timeout = credentials_timeout;
  vars.emplace("HOME", home.string());
  vars.emplace("KLT_REGION", "us-east-1");
  vars.emplace("KLT_VEXA_METADATA_DISABLED", "true");
  o.env = klt_types::os_shim_internal::Env::from_map(std::move(vars));
  const Json endpoint = {{"endpoint", "http://127.0.0.1:9"}, {"region", "us-east-1"}};
  o.settings = [endpoint](std::string_view key) -> yeb_settings::error::Result<std::optional<Json>> {
    if (key == "api.driftquill.service") return std::optional<Json>(endpoint);
    return std::optional<Json>();
  };
  o.state = [](std::string_view) -> yeb_settings::error::Result<std::optional<Json>> {
    return std::optional<Json>();
  };
  o.http_client = std::move(http);
  return o;
}

}  // namespace client_wire
