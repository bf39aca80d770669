#pragma once
// The process's one HTTPS client: the built-in public roots, the system's trusted roots and an
// optional custom PEM file (Y_CUSTOM_CERT) as trust anchors, its own in-memory cookies, proxies from
// the environment, at most 10 redirects, and connect and idle-read time-outs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "base/version.h"
#include "yeb_https/http.h"

namespace yeb_https::shared_client {

// Trust anchors in order of addition; duplicates are kept.
struct RootStore {
  std::vector<std::string> certificates_pem;
  size_t size() const { return certificates_pem.size(); }
};

// Reads a text under a key of the state store: nothing when absent or not a text.
using StateReader =
    std::function<base::Result<std::optional<std::string>, base::BoxError>(std::string_view key)>;
// The application installs the state store's reader at start; until then the state holds nothing.
void set_state_reader(StateReader reader);

// Never fails: problems with the custom file are logged and skipped.
RootStore create_default_root_cert_store();

// The executable's name, the platform and the product's version; USER_AGENT.
const std::string& user_agent();
// Only printable ASCII from 0x21 to 0x7E survives.
std::string clean_user_agent(std::string_view ua);

// The proxies every HTTPS client of the process goes through, from the standard variables as
// base/proxy_env.h reads them (the upper-case name first, even when it is empty); an empty value
// counts as unset.
struct ProxyVariables {
  std::optional<std::string> all, http, https, no_proxy;
};
ProxyVariables proxy_variables();

struct ClientOptions {
  // Bounds connecting and every wait for data, so a stalled server cannot hold a caller forever.
  base::Duration io_timeout = base::Duration::from_secs(30);
};

// The shared client, built on first use; nothing when building it failed (for good).
std::optional<Client> client();
// A client of the same make with other options (tests and special callers).
[[nodiscard]] base::Result<Client, error::Error> build_client(const ClientOptions& options);

inline constexpr std::string_view PRODUCT_VERSION = base::PRODUCT_VERSION;

namespace detail {
std::string user_agent_for(const std::optional<std::string>& exe_path);
}  // namespace detail

}  // namespace yeb_https::shared_client
