/*
 * Builds the one HTTP client that service clients share, with the trust roots and proxy settings
 * of the process's HTTPS client. The client holds a function that makes connectors: each call
 * combines the given settings and runtime components with the stored TLS context and a proxy
 * lookup. The roots, the client and the application name are function-local statics, made on first
 * use and kept from then on.
 */
#include "yeb_sdk_client_setup/http_client.h"

#include <string>

#include "base/ascii.h"
#include "base/fatal.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "yeb_https/shared_client.h"
#include "yeb_sdk_client_setup/user_agent_override_interceptor.h"

namespace yeb_sdk_client_setup::http_client {

namespace {
namespace hc = klt_tamber_http_client;
namespace api = klt_tamber_runtime_api::client;

// The shared client's roots, read once and handed over as they are: the connector names and
// leaves out any the verifier cannot read.
const std::vector<std::string>& anchors() {
  static const std::vector<std::string> all =
      yeb_https::shared_client::create_default_root_cert_store().certificates_pem;
  return all;
}

api::http::SharedHttpClient build() {
  hc::TlsContext tls;
  // The store already holds the system's roots beside the built-in ones and the custom file.
  tls.trust_native_roots = false;
  tls.extra_pem_certificates = anchors();
  return hc::client::build_with_connector_fn(
      [tls](const std::optional<api::http::HttpConnectorSettings>& settings,
            const api::runtime_components::RuntimeComponents* components) {
        hc::client::ConnectorBuilder b;
        b.connector_settings = settings;
        // Without components, the sleep and time source keep the builder's defaults.
        if (components != nullptr) {
          b.sleep = components->sleep_impl();
          b.engine_options.time_source = components->time_source();
        }
        b.tls_context = tls;
        b.proxy_config = hc::proxy::ProxyConfig::from_environment();
        b.env = proxy_environment();
        return hc::client::Connector(b.build());
      });
}
}  // namespace

hc::proxy::EnvLookup proxy_environment(hc::proxy::EnvLookup rest) {
  // The lambda owns copies of the variables and of the fallback, so it can outlive this call.
  return [vars = yeb_https::shared_client::proxy_variables(),
          rest = std::move(rest)](const char* name) -> std::optional<std::string> {
    const std::string_view n(name);
    for (const auto& [var, value] :
         {std::pair{"ALL_PROXY", &vars.all}, std::pair{"HTTP_PROXY", &vars.http},
          std::pair{"HTTPS_PROXY", &vars.https}, std::pair{"NO_PROXY", &vars.no_proxy}}) {
      // Case is ignored, so "https_proxy" and "HTTPS_PROXY" give the same answer. A matching name
      // returns here and never reaches the fallback.
      if (base::ascii::iequals(n, var)) return *value;
    }
    return rest(name);
  };
}

api::http::SharedHttpClient client() {
  static const api::http::SharedHttpClient shared = build();
  return shared;
}

}  // namespace yeb_sdk_client_setup::http_client

namespace yeb_sdk_client_setup {

klt_types::app_name::AppName app_name() {
  static const klt_types::app_name::AppName name = [] {
    auto made = klt_types::app_name::AppName::try_new(std::string(APP_NAME));
    // The name is a compile-time constant, so a rejection cannot be mended at run time and ends
    // the process.
    if (!made) base::fatal("invalid app name");
    return std::move(*made);
  }();
  return name;
}

}  // namespace yeb_sdk_client_setup
