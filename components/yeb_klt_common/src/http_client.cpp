#include "yeb_klt_common/http_client.h"

#include "klt_tamber_http_client/client.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "yeb_request/shared_client.h"

namespace yeb_klt_common::http_client {

namespace {
namespace hc = klt_tamber_http_client;
namespace api = klt_tamber_runtime_api::client;
}  // namespace

api::http::SharedHttpClient client() {
  static const api::http::SharedHttpClient shared = [] {
    hc::TlsContext tls;
    // The store already holds the system's roots beside the built-in ones and the custom file.
    tls.trust_native_roots = false;
    tls.extra_pem_certificates =
        yeb_request::shared_client::create_default_root_cert_store().certificates_pem;
    return hc::client::build_with_connector_fn(
        [tls](const std::optional<api::http::HttpConnectorSettings>& settings,
              const api::runtime_components::RuntimeComponents* components) {
          hc::client::ConnectorBuilder b;
          b.connector_settings = settings;
          if (components != nullptr) {
            b.sleep = components->sleep_impl();
            b.engine_options.time_source = components->time_source();
          }
          b.tls_context = tls;
          b.proxy_config = hc::proxy::ProxyConfig::from_environment();
          return hc::client::Connector(b.build());
        });
  }();
  return shared;
}

}  // namespace yeb_klt_common::http_client
