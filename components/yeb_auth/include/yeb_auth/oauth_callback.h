#pragma once
// The browser sign-ins' callback servers: the fixed port table, the OAuth callback server with its
// waiter, the PKCE redirect listener's request handling, and the sign-in result page both serve.
// Each waiter owns its server: when the wait ends for any reason (a result, an error, the time-out,
// or its caller giving up) the listener is closed and its port is free again.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "base/time.h"
#include "yeb_auth/error.h"
#include "yeb_auth/loopback_server.h"

namespace yeb_auth::oauth_callback {

inline constexpr std::string_view TARGET = "yeb_auth::oauth_callback";
inline constexpr std::array<uint16_t, 10> CALLBACK_PORTS = {3128,  4649,  6588,  8008,  9091,
                                                            49153, 50153, 51153, 52153, 53153};
inline constexpr std::string_view ALL_PORTS_IN_USE =
    "All callback ports are in use. Please close some applications and try again.";

// What a callback server hands its waiter: the code and the state, or the sign-in error.
struct CodeAndState {
  std::string code;
  std::string state;
};
using CallbackResult = std::variant<CodeAndState, error::Error>;
using CallbackSender = std::shared_ptr<base::mpsc::Sender<CallbackResult>>;

// The first port of the table that binds on 127.0.0.1, leaving `exclude` out; with `also_ipv6`,
// [::1] on the same port too where it is free.
[[nodiscard]] base::Task<error::Result<loopback::Listener>> bind_callback_port_excluding(
    std::optional<uint16_t> exclude, bool also_ipv6 = false);
[[nodiscard]] base::Task<error::Result<loopback::Listener>> bind_callback_port(bool also_ipv6 = false);
// The same over another table (tests).
[[nodiscard]] base::Task<error::Result<loopback::Listener>> bind_first_free(std::span<const uint16_t> ports,
                                                                            std::optional<uint16_t> exclude,
                                                                            bool also_ipv6 = false);

// Serves `listener` (at most `limit` connections) until the first result arrives or `timeout`
// passes; yields the code when its state is `state`.
[[nodiscard]] base::Task<error::Result<std::string>> wait_for_callback(loopback::Listener listener,
                                                                       std::string state,
                                                                       base::Duration timeout,
                                                                       std::size_t limit);

// 302 to "http://HOST/index.html" + `query` (empty, or starting with '?').
loopback::Response redirect_to_index(std::string_view host, std::string_view query);
// The page the browser is shown at the end of a sign-in.
extern const std::string_view RESULT_PAGE;

// The OAuth callback server's answer to one request (values percent-decoded).
loopback::Handler callback_service(std::string host, CallbackSender sender);

}  // namespace yeb_auth::oauth_callback

namespace yeb_auth::pkce {

inline constexpr std::string_view TARGET = "yeb_auth::pkce";

// The PKCE redirect listener's answer to one request (values as written in the URL); a callback
// without a query fails the request.
loopback::Handler pkce_http_service(std::string host, oauth_callback::CallbackSender sender);

}  // namespace yeb_auth::pkce
