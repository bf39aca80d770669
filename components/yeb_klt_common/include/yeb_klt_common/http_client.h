#pragma once
// The HTTP client the application's service clients send through: the engine of the SDK, trusting
// what the process's shared HTTPS client trusts (the built-in and system roots and the custom
// certificate file), so a custom CA reaches every service alike.

#include "klt_tamber_runtime_api/client/http.h"

namespace yeb_klt_common::http_client {

// A client with a connection pool of its own, which goes with it.
klt_tamber_runtime_api::client::http::SharedHttpClient build();

// One client built on first use and shared; every call hands out a new handle on it.
klt_tamber_runtime_api::client::http::SharedHttpClient client();

}  // namespace yeb_klt_common::http_client
