/*
 * Supplies the default HTTPS client by giving the HTTP client library a connector function chosen
 * for the caller's behavior version, and passes on what that builder returns.
 */
#include "klt_tamber_runtime/client/http.h"

#include "base/log.h"
#include "klt_tamber_http_client/client.h"

namespace klt_tamber_runtime::client::http {

std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> default_https_client(
    klt_tamber_runtime_api::client::behavior_version::BehaviorVersion version) {
  BASE_TRACE(TARGET, "creating a new default client of the current HTTPS stack");
  return klt_tamber_http_client::client::build_with_connector_fn(
      klt_tamber_http_client::client::default_connector_fn(version));
}

}  // namespace klt_tamber_runtime::client::http
