#pragma once
// The sign-in portal: a page of the product's web application where the user picks how to sign
// in. The portal sends the browser back to a loopback listener with the choice in the query; this
// side reads it, answers the browser with a redirect to the portal's result page, and acts on it
// (a social sign-in is finished here, the others are handed to the caller).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/time.h"
#include "yeb_auth/error.h"
#include "yeb_auth/external_idp.h"
#include "yeb_auth/loopback_server.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/social.h"

namespace yeb_auth::portal {

inline constexpr std::string_view TARGET = "yeb_auth::portal";
inline constexpr const char* PORTAL_URL_ENV = "TORVO_AUTH_PORTAL_URL";
inline constexpr const char* DEFAULT_PORTAL_URL = "https://app.torvo.dev";
inline constexpr base::Duration CALLBACK_TIMEOUT = base::Duration::from_secs(600);
inline constexpr std::size_t MAX_CONNECTIONS = 3;

// The environment's portal address when set (as it is, even empty), else the built-in one.
std::string get_auth_portal_url();

// What one redirect to a callback path carried; a key given empty is an empty text, not absent.
struct AuthPortalCallback {
  std::string login_option;
  std::optional<std::string> code;
  std::optional<std::string> issuer_url;
  // From the key "wdh_region".
  std::optional<std::string> sso_region;
  std::string state;
  std::string path;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  std::optional<std::string> client_id;
  std::optional<std::string> scopes;
  std::optional<std::string> login_hint;
  std::optional<std::string> audience;

  // The code shows as "<redacted>".
  void debug_fmt(base::Formatter& f) const;
};

// The answer to one request: a callback path's query is read ('+' a blank, then escapes decoded)
// and sent, and the browser is sent back to the portal; any other path gets the error redirect.
loopback::Handler auth_callback_service(std::shared_ptr<base::mpsc::Sender<AuthPortalCallback>> sender);

// Serves `listener` (three connections at most) until the first callback arrives or `timeout`
// passes, and yields it when its state is `state`, whatever else it holds.
[[nodiscard]] base::Task<error::Result<AuthPortalCallback>> wait_for_auth_callback(
    loopback::Listener listener, std::string state, base::Duration timeout = CALLBACK_TIMEOUT);

// What the first step hands to the second; dropping it closes the listener.
struct PortalInit {
  loopback::Listener listener;
  std::string auth_url;
  std::string state;
  std::string code_verifier;
  uint16_t port = 0;
};

struct SsoParams {
  std::string issuer_url;
  std::string sso_region;
};

struct PortalResult {
  struct Social {
    social::SocialProvider provider;
  };
  struct ArtisanId : SsoParams {};
  struct KltWdh : SsoParams {};
  struct Internal : SsoParams {};
  struct ExternalIdp {
    external_idp::ExternalIdpMetadata metadata;
  };
  std::variant<Social, ArtisanId, KltWdh, Internal, ExternalIdp> value;
};

// base + "/signin?state=…&code_challenge=…&code_challenge_method=S256&redirect_uri=…"
// [+ "&from_belvane_internal=true"] + "&redirect_from=torvocli".
std::string build_auth_url(std::string_view redirect_uri, std::string_view state,
                           std::string_view code_challenge);

// The proof key, the state, the listener on the first free port of the table, and the portal URL.
[[nodiscard]] base::Task<error::Result<PortalInit>> init_unified_portal();

// Waits for the portal's answer and acts on the login option; a social sign-in stores its token
// in `store`.
[[nodiscard]] base::Task<error::Result<PortalResult>> finish_unified_portal(
    PortalInit init, SecretStore store, base::Duration timeout = CALLBACK_TIMEOUT);

error::Result<SsoParams> extract_sso_params(const AuthPortalCallback& callback, std::string_view login_type);
error::Result<external_idp::ExternalIdpMetadata> extract_external_idp_metadata(
    const AuthPortalCallback& callback);
// The message the user is shown for an error the portal reported.
std::string format_user_friendly_error(std::string_view code, const std::optional<std::string>& description,
                                       std::string_view provider);

}  // namespace yeb_auth::portal
