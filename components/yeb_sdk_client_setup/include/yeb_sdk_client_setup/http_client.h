#pragma once
// The HTTP client the application's service clients send through: the engine of the SDK, trusting
// what the process's shared HTTPS client trusts (the built-in and system roots and the custom
// certificate file) and going through the proxies it goes through, so a custom CA or a proxy
// reaches every service alike.
//
// It keeps a connection pool of its own rather than sending over the shared client: that client
// blocks a thread for each exchange, follows redirects itself and holds a response whole before
// handing it over, and its connection handling is its own. The runtime needs a body it reads as it
// arrives (stalled-stream and throughput checks, event streams), the 3xx answers themselves, and
// the say over whether a request that reached the server is sent again.

#include <optional>
#include <string>

#include "klt_tamber_http_client/proxy.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_types/app_name.h"

namespace yeb_sdk_client_setup::http_client {

// One client built on first use and shared; every call hands out a new handle on it, so every
// service client sends over the one connection pool. Its connections belong to the runtime of the
// calls that opened them, which must outlive it (the process's runtime does).
klt_tamber_runtime_api::client::http::SharedHttpClient client();

// The proxy variables as the engine reads them, answered from the shared client's record; every
// other name from `rest`.
klt_tamber_http_client::proxy::EnvLookup proxy_environment(
    klt_tamber_http_client::proxy::EnvLookup rest = klt_tamber_http_client::proxy::process_env());

}  // namespace yeb_sdk_client_setup::http_client

namespace yeb_sdk_client_setup {

// The application's name in every service client's user agent, made once.
klt_types::app_name::AppName app_name();

}  // namespace yeb_sdk_client_setup
