#include "yeb_klt_common/http_client.h"

#include <string>

#include "klt_tamber_http_client/client.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "yeb_request/shared_client.h"

namespace yeb_klt_common::http_client {

namespace {
namespace hc = klt_tamber_http_client;
namespace api = klt_tamber_runtime_api::client;

// The shared client's roots as one PEM text, read once: a root the verifier cannot read is then
// skipped instead of refusing the whole store.
const std::string& anchors() {
  static const std::string all = [] {
    std::string text;
    for (const auto& pem : yeb_request::shared_client::create_default_root_cert_store().certificates_pem) {
      text += pem;
      text += '\n';
    }
    return text;
  }();
  return all;
}
}  // namespace

api::http::SharedHttpClient build() {
  hc::TlsContext tls;
  // The store already holds the system's roots beside the built-in ones and the custom file.
  tls.trust_native_roots = false;
  if (!anchors().empty()) tls.extra_pem_certificates.push_back(anchors());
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
}

api::http::SharedHttpClient client() {
  static const api::http::SharedHttpClient shared = build();
  return shared;
}

}  // namespace yeb_klt_common::http_client
