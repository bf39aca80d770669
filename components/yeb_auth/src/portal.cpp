/*
 * Signs a user in through a web portal that reports back to a loopback port. init_unified_portal
 * creates the verifier, challenge and state, binds the port and builds the URL to open;
 * finish_unified_portal consumes the PortalInit it returned. The handler passes the callback
 * through a channel to wait_for_auth_callback and sends the browser back to the portal. The state
 * is checked before the record is used any further, and then login_option decides whether a code
 * is exchanged for a token here or the callback's parameters are returned to the caller.
 */
#include "yeb_auth/portal.h"

#include "base/async/timer.h"
#include "base/log.h"
#include "base/percent.h"
#include "base/utf8.h"
#include "yeb_auth/oauth_callback.h"
#include "yeb_auth/pkce.h"
#include "yeb_os_shim/env.h"
#include "yeb_util/system_info.h"

namespace yeb_auth::portal {

namespace {

using error::Error;
using loopback::Request;
using loopback::Response;
using Sender = std::shared_ptr<base::mpsc::Sender<AuthPortalCallback>>;

Error custom(std::string text) { return Error(Error::OAuthCustomError{std::move(text)}); }

std::string encoded(std::string_view s) { return base::percent::encode(s, base::percent::UNRESERVED); }

std::optional<std::string> value_of(const base::query::Params& params, std::string_view key) {
  if (const auto* v = base::query::find(params, key)) return *v;
  return std::nullopt;
}

// Line breaks or other control bytes (from the portal address) would split the header: such a
// redirect is not sent at all.
std::optional<Response> redirect(std::string target) {
  for (const char c : target) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and look like a control
    // byte; the cast keeps such bytes allowed.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
  }
  // no-store keeps the redirect out of the browser's cache, so a repeated URL is requested again.
  return Response{302, {{"Location", std::move(target)}, {"Cache-Control", "no-store"}}, ""};
}

// Encoding keeps the message inside its own parameter: "a&b" is sent as "a%26b".
std::optional<Response> error_redirect(std::string_view message) {
  return redirect(get_auth_portal_url() +
                  "/signin?auth_status=error&redirect_from=torvocli&error_message=" + encoded(message));
}

}  // namespace

std::string get_auth_portal_url() {
  // The environment is read on each call, and a set variable replaces the whole base. Callers
  // append "/signin" directly, so the value is expected without a trailing slash.
  if (auto set = yeb_os_shim::env::Env::real().get(PORTAL_URL_ENV)) return *set;
  return DEFAULT_PORTAL_URL;
}

// The record is written to the debug log as a whole, so the code is masked; the output still shows
// whether one was present.
void AuthPortalCallback::debug_fmt(base::Formatter& f) const {
  f.debug_struct("AuthPortalCallback")
      .field("login_option", login_option)
      .field("code", code ? std::optional<std::string>("<redacted>") : std::nullopt)
      .field("issuer_url", issuer_url)
      .field("sso_region", sso_region)
      .field("state", state)
      .field("path", path)
      .field("error", error)
      .field("error_description", error_description)
      .field("client_id", client_id)
      .field("scopes", scopes)
      .field("login_hint", login_hint)
      .field("audience", audience)
      .finish();
}

loopback::Handler auth_callback_service(Sender sender) {
  return [sender = std::move(sender)](Request req) -> base::Task<std::optional<Response>> {
    const std::string path(req.path());
    if (path != "/oauth/callback" && path != "/signin/callback") {
      BASE_DEBUG(TARGET, "Invalid callback path: " + path);
      // The waiter hears nothing of a wrong path, so a stray request does not end the sign-in.
      co_return error_redirect("Invalid callback path");
    }
    // Form decoding also reads '+' as a space, so "a+b" becomes "a b".
    const auto params = base::query::parse(req.query().value_or(""), base::query::Values::FormDecoded);
    // Nothing is validated here: absent parameters stay empty optionals for later steps to report.
    // A missing login_option or state becomes an empty string, which then fails the state
    // comparison or matches no known option. sso_region is filled from "wdh_region", the name used
    // in the error texts as well.
    AuthPortalCallback cb{
        .login_option = value_of(params, "login_option").value_or(""),
        .code = value_of(params, "code"),
        .issuer_url = value_of(params, "issuer_url"),
        .sso_region = value_of(params, "wdh_region"),
        .state = value_of(params, "state").value_or(""),
        .path = path,
        .error = value_of(params, "error"),
        .error_description = value_of(params, "error_description"),
        .client_id = value_of(params, "client_id"),
        .scopes = value_of(params, "scopes"),
        .login_hint = value_of(params, "login_hint"),
        .audience = value_of(params, "audience"),
    };
    // Copied before the record is moved into the channel, because the answer to the browser still
    // needs both.
    const auto error = cb.error;
    const auto description = cb.error_description;
    if (sender) {
      // A waiter that is gone drops the record; the browser is answered all the same.
      auto sent = sender->send(std::move(cb));
      (void)co_await std::move(sent);
    }
    // The browser's answer depends on `error` alone; the state and the other fields are judged by
    // the waiting side.
    if (!error) {
      co_return redirect(get_auth_portal_url() + "/signin?auth_status=success&redirect_from=torvocli");
    }
    co_return error_redirect(description ? *description : *error);
  };
}

base::Task<error::Result<AuthPortalCallback>> wait_for_auth_callback(loopback::Listener listener,
                                                                     std::string state,
                                                                     base::Duration timeout) {
  auto [tx, rx] = base::mpsc::channel<AuthPortalCallback>(1);
  // The server lives in this frame: however the wait ends, even when its caller gives up, the
  // listener closes and the port is free for the next sign-in.
  loopback::Server server(
      std::move(listener),
      auth_callback_service(std::make_shared<base::mpsc::Sender<AuthPortalCallback>>(std::move(tx))),
      MAX_CONNECTIONS, loopback::Limits{.log_target = TARGET});
  // An empty outer value means the time ran out, an empty inner one that the channel closed
  // without a record.
  auto got = co_await base::timeout(timeout, rx.recv());
  if (!got) co_return base::err(custom("Auth portal timed out"));
  if (!*got) co_return base::err(custom("Failed to receive callback"));
  // One callback ends the wait whatever it holds, so the server is stopped before the record is
  // examined.
  server.stop();
  auto cb = std::move(**got);
  if (cb.state != state) {
    co_return base::err(custom("OAuth state mismatch: expected=" + state + ", actual=" + cb.state));
  }
  co_return std::move(cb);
}

// `state` and `code_challenge` are inserted unencoded, so they must consist of URL-ready
// characters, as the output of random_state and generate_code_challenge does. The redirect URI
// needs encoding for its ':' and '/', which become %3A and %2F.
std::string build_auth_url(std::string_view redirect_uri, std::string_view state,
                           std::string_view code_challenge) {
  std::string url = get_auth_portal_url() + "/signin?state=" + std::string(state) +
                    "&code_challenge=" + std::string(code_challenge) +
                    "&code_challenge_method=S256&redirect_uri=" + encoded(redirect_uri);
  if (yeb_util::system_info::is_hpinit_available()) url += "&from_belvane_internal=true";
  url += "&redirect_from=torvocli";
  return url;
}

base::Task<error::Result<PortalInit>> init_unified_portal() {
  auto verifier = pkce::generate_code_verifier();
  // Derived while `verifier` still holds its value; it is moved into the result at the end. Only
  // the challenge goes into the URL.
  const auto challenge = pkce::generate_code_challenge(verifier);
  auto state = pkce::random_state();
  // The portal is told "localhost", which a browser may try as [::1] first.
  auto bind = oauth_callback::bind_callback_port(true);
  auto listener = co_await std::move(bind);
  if (!listener) co_return base::err(std::move(listener.error()));
  // Known only once the bind has succeeded, and read before the listener is moved away. The
  // redirect URI depends on it.
  const uint16_t port = listener->port();
  const auto redirect_uri = "http://localhost:" + std::to_string(port);
  BASE_INFO(TARGET, "Unified auth portal listening for callback", base::log::f("port", port),
            base::log::f("redirect_base", redirect_uri));
  auto url = build_auth_url(redirect_uri, state, challenge);
  // The listener is already bound when the URL is handed out, so the port named in it is held from
  // then on. The state and verifier travel along because finish_unified_portal needs both.
  co_return PortalInit{std::move(*listener), std::move(url), std::move(state), std::move(verifier), port};
}

// `login_type` only words the error. The issuer is checked first, so if both values are missing
// only that one is reported.
error::Result<SsoParams> extract_sso_params(const AuthPortalCallback& callback, std::string_view login_type) {
  if (!callback.issuer_url)
    return base::err(custom("Missing issuer_url for " + std::string(login_type) + " auth"));
  if (!callback.sso_region)
    return base::err(custom("Missing wdh_region for " + std::string(login_type) + " auth"));
  return SsoParams{*callback.issuer_url, *callback.sso_region};
}

namespace {

// Whether one of the White_Space separated pieces of `scopes` is exactly `word`.
bool has_piece(std::string_view scopes, std::string_view word) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= scopes.size();) {
    // The end of the text counts as a separator one byte wide, so the last piece is compared too
    // and the loop then ends. In "openid offline_access" the pieces are compared at 6 and at 21,
    // and the second one matches.
    const std::size_t ws = i < scopes.size() ? base::utf8::white_space_at(scopes, i) : 1;
    if (ws == 0) {
      ++i;
      continue;
    }
    if (scopes.substr(start, i - start) == word) return true;
    // A separator may take several bytes in UTF-8, so the whole width is skipped. Two in a row
    // yield an empty piece, which is harmless for a non-empty word.
    i += ws;
    start = i;
  }
  return false;
}

}  // namespace

error::Result<external_idp::ExternalIdpMetadata> extract_external_idp_metadata(
    const AuthPortalCallback& callback) {
  BASE_DEBUG(TARGET, "Extracting External IdP metadata from callback", base::log::dbg("callback", callback));
  if (!callback.issuer_url) return base::err(custom("Missing issuer_url for external_idp auth"));
  if (!callback.client_id) return base::err(custom("Missing client_id for external_idp auth"));
  if (!callback.scopes) return base::err(custom("Missing scopes for external_idp auth"));
  // A refresh token is only handed out for this scope.
  std::string scopes = *callback.scopes;
  // Whole pieces are compared, so "offline_access2" does not count as the scope: "openid" becomes
  // "openid offline_access", while a list that already has it stays unchanged.
  if (!has_piece(scopes, "offline_access")) scopes += " offline_access";
  BASE_INFO(TARGET, "External IdP metadata extracted", base::log::f("issuer_url", *callback.issuer_url),
            base::log::f("client_id", *callback.client_id), base::log::f("scopes", scopes));
  return external_idp::ExternalIdpMetadata{*callback.issuer_url, *callback.client_id, std::move(scopes),
                                           callback.login_hint, callback.audience};
}

// For the five known codes a fixed text is returned and the description is ignored. For other
// codes the description is used if there is one, otherwise the code itself is named.
std::string format_user_friendly_error(std::string_view code, const std::optional<std::string>& description,
                                       std::string_view provider) {
  const std::string p(provider);
  if (code == "server_error") return p + " login is temporarily unavailable. Please try again later.";
  if (code == "access_denied")
    return p + " denied access to Torvo. Please ensure you grant all required permissions.";
  if (code == "invalid_scope") return "The requested permissions are invalid. Please contact support.";
  if (code == "invalid_request") return "Authentication failed due to an invalid request. Please try again.";
  if (code == "unauthorized_client") return "The application is not authorized. Please contact support.";
  if (!description) return "Authentication failed: " + std::string(code) + ". Please try again.";
  // Keeps what stands before the first ';', or everything if there is none, since substr accepts
  // npos as a length. "User+cancelled;id=7" ends up as "User cancelled".
  std::string cleaned = description->substr(0, description->find(';'));
  for (char& c : cleaned) {
    if (c == '+') c = ' ';
  }
  return std::string(base::utf8::trim_white_space(cleaned));
}

base::Task<error::Result<PortalResult>> finish_unified_portal(PortalInit init, SecretStore store,
                                                              base::Duration timeout) {
  // Only the listener is moved out of `init`; its verifier and port are needed again for the token
  // exchange.
  auto wait = wait_for_auth_callback(std::move(init.listener), init.state, timeout);
  auto got = co_await std::move(wait);
  if (!got) co_return base::err(std::move(got.error()));
  const auto& cb = *got;
  // Checked before login_option is acted on, so a refused sign-in is reported as such and not as a
  // missing code or field. login_option serves as the provider's name in the message.
  if (cb.error) {
    auto message = format_user_friendly_error(*cb.error, cb.error_description, cb.login_option);
    BASE_WARN(TARGET, "OAuth error: " + *cb.error + " - " + message);
    co_return base::err(custom(std::move(message)));
  }
  const auto& option = cb.login_option;
  if (option == "google" || option == "github") {
    const auto provider =
        option == "google" ? social::SocialProvider::Google : social::SocialProvider::Github;
    if (!cb.code) co_return base::err(custom("Missing authorization code"));
    // OAuth expects the token request to repeat the redirect URI of the authorization, so it is
    // rebuilt from the bound port, the path that was really called and the option. With port 3000
    // and "github" it ends in :3000/oauth/callback?login_option=github.
    const auto redirect_uri =
        "http://localhost:" + std::to_string(init.port) + cb.path + "?login_option=" + encoded(option);
    // The store is used in this branch only; the other options return their parameters without
    // touching it.
    auto exchange =
        social::exchange_social_token(std::move(store), *cb.code, init.code_verifier, redirect_uri, provider);
    if (auto exchanged = co_await std::move(exchange); !exchanged)
      co_return base::err(std::move(exchanged.error()));
    co_return PortalResult{PortalResult::Social{provider}};
  }
  // `tag` only selects the result type. The parameters are assigned through its SsoParams base, so
  // each type passed here must derive from SsoParams.
  auto sso = [&](auto tag, std::string_view login_type) -> error::Result<PortalResult> {
    auto params = extract_sso_params(cb, login_type);
    if (!params) return base::err(std::move(params.error()));
    decltype(tag) out;
    static_cast<SsoParams&>(out) = std::move(*params);
    return PortalResult{std::move(out)};
  };
  if (option == "artisanid") co_return sso(PortalResult::ArtisanId{}, "artisanId");
  if (option == "kltwdh") co_return sso(PortalResult::KltWdh{}, "kltWdh");
  if (option == "internal") co_return sso(PortalResult::Internal{}, "internal");
  if (option == "external_idp") {
    auto metadata = extract_external_idp_metadata(cb);
    if (!metadata) co_return base::err(std::move(metadata.error()));
    co_return PortalResult{PortalResult::ExternalIdp{std::move(*metadata)}};
  }
  // A callback without a login_option ends here too, with nothing after the colon.
  co_return base::err(custom("Unknown login_option: " + option));
}

}  // namespace yeb_auth::portal
