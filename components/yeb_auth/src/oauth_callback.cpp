/*
 * Receives the browser's redirect on a loopback port during an authorization-code sign-in and
 * carries the outcome to a waiting coroutine. A handler parses the query, answer_callback puts one
 * CallbackResult into a channel and then redirects the browser to /index.html, which is served
 * here as a static page. wait_for_callback owns the server and the receiving end, compares the
 * state and returns the code. The two handlers share this flow but differ in their texts, in how
 * they decode the query and in what a request without a query leads to. A listener must be bound
 * first, which bind_first_free does.
 */
#include "yeb_auth/oauth_callback.h"

#include "base/async/timer.h"
#include "base/log.h"
#include "base/percent.h"

namespace yeb_auth::oauth_callback {

using loopback::Request;
using loopback::Response;
using Error = error::Error;

// One page serves both outcomes: its script looks for `error` in the page's own URL and swaps the
// sections, so the redirect's query alone decides what is shown. The value is set through
// textContent, so markup inside it appears as plain characters.
const std::string_view RESULT_PAGE = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TORVO Authentication</title>
<style>
html, body { background: #000000; color: #e0e0e0; font-family: Verdana, Geneva, Tahoma, sans-serif; font-size: 0.9rem; }
body { display: flex; flex-direction: column; align-items: center; justify-content: center; min-width: 400px; padding: 15px 30px; }
.logo { margin-bottom: 50px; }
.box { border: 1px solid; border-radius: 6px; padding: 20px 24px; display: flex; gap: 10px; align-items: flex-start; }
.approved { border-color: #2ecc71; background: rgba(46, 204, 113, 0.08); }
.approved h2 { color: #2ecc71; }
.denied { border-color: #e74c3c; background: rgba(231, 76, 60, 0.08); }
.denied h2 { color: #e74c3c; }
.hint { color: #a0a0b8; }
.footer { text-align: center; margin-top: 24px; }
.hidden { display: none; visibility: hidden; }
</style>
</head>
<body>
<div class="logo"><svg xmlns="http://www.w3.org/2000/svg" width="280" height="80" viewBox="0 0 280 80"><rect x="4" y="16" width="48" height="48" rx="10" fill="#e0e0e0"/><text x="68" y="52" font-size="32" font-family="Verdana, sans-serif" fill="#e0e0e0">TORVO</text></svg></div>
<section id="approved-auth">
<div class="box approved"><svg width="24" height="24" viewBox="0 0 24 24"><path d="M4 12l5 5L20 6" stroke="#2ecc71" stroke-width="3" fill="none"/></svg><div><h2>Request approved</h2><p class="hint" id="approvalMessage"></p></div></div>
<p class="hint footer" id="footerText"></p>
</section>
<section id="denied-auth" class="hidden">
<div class="box denied"><svg width="24" height="24" viewBox="0 0 24 24"><path d="M5 5l14 14M19 5L5 19" stroke="#e74c3c" stroke-width="3" fill="none"/></svg><div><h2>Request denied</h2><p class="hint" id="errorMessage"></p></div></div>
<p class="hint footer">You can close this window and re-start the authorization flow</p>
</section>
<script>
window.addEventListener("load", function () {
  var productName = "Torvo CLI";
  var error = new URLSearchParams(window.location.search).get("error");
  if (error) {
    document.getElementById("approved-auth").classList.add("hidden");
    document.getElementById("denied-auth").classList.remove("hidden");
    document.getElementById("errorMessage").textContent = error;
  } else {
    document.getElementById("approvalMessage").textContent = productName + " has been given requested permissions";
    document.getElementById("footerText").textContent = "You can close this window and start using " + productName;
  }
});
</script>
</body>
</html>
)html";

// `query` is appended as it stands, so it must be empty or bring its own '?' and be encoded
// already: "?error=access_denied" gives a target ending in /index.html?error=access_denied. The
// target is absolute, so `host` has to include the port unless it is 80.
Response redirect_to_index(std::string_view host, std::string_view query) {
  return Response{
      302, {{"Location", "http://" + std::string(host) + "/index.html" + std::string(query)}}, ""};
}

namespace {

Response result_page() {
  return Response{200, {{"Content-Type", "text/html"}, {"Connection", "close"}}, std::string(RESULT_PAGE)};
}

Error custom(std::string text) { return Error(Error::OAuthCustomError{std::move(text)}); }

// A gone waiter drops the result; the browser is answered all the same.
base::Task<void> deliver(const CallbackSender& sender, CallbackResult result) {
  // A null sender is allowed: the browser is then answered without anything being reported.
  if (!sender) co_return;
  auto sent = sender->send(std::move(result));
  (void)co_await std::move(sent);
}

// What differs between the two callback handlers' answers.
struct CallbackTexts {
  // Builds the text the waiter receives; `description` is empty when the query had none.
  std::string (*error_text)(const std::string& error, const std::string& description);
  // Builds what follows "?error=" in the redirect, so it must return text that is already encoded.
  std::string (*error_query)(const std::string& error);
  const char* missing_text;
  // A whole query including its '?', unlike the result of error_query, which gets its prefix in
  // answer_callback.
  const char* missing_query;
};

// Sends the callback's result (an error first, else the code and state, else the missing-parameter
// error) and answers with the redirect to the result page.
base::Task<std::optional<Response>> answer_callback(const CallbackSender& sender, const std::string& host,
                                                    const base::query::Params& params,
                                                    const CallbackTexts& texts) {
  // An error wins even if a code and state came with it. The same order holds in all three
  // outcomes: the result is sent first and the redirect is returned afterwards, so the waiter can
  // wake before the browser has asked for the result page.
  if (const auto* error = base::query::find(params, "error")) {
    const auto* description = base::query::find(params, "error_description");
    CallbackResult result = custom(texts.error_text(*error, description ? *description : std::string()));
    auto delivered = deliver(sender, std::move(result));
    co_await std::move(delivered);
    co_return redirect_to_index(host, "?error=" + texts.error_query(*error));
  }
  const auto* code = base::query::find(params, "code");
  const auto* state = base::query::find(params, "state");
  // The state is only passed on here; wait_for_callback, which knows the expected value, does the
  // comparison.
  if (code && state) {
    CallbackResult result = CodeAndState{*code, *state};
    auto delivered = deliver(sender, std::move(result));
    co_await std::move(delivered);
    co_return redirect_to_index(host, "");
  }
  CallbackResult result = custom(texts.missing_text);
  auto delivered = deliver(sender, std::move(result));
  co_await std::move(delivered);
  co_return redirect_to_index(host, texts.missing_query);
}

// callback_service decodes the parameters before these run, so the error is encoded exactly once:
// "access denied" goes back out as "access%20denied".
const CallbackTexts OAUTH_TEXTS{
    [](const std::string& error, const std::string& description) { return error + ": " + description; },
    [](const std::string& error) { return base::percent::encode(error, base::percent::UNRESERVED); },
    "Missing code or state",
    "?error=missing_parameters",
};

}  // namespace

loopback::Handler callback_service(std::string host, CallbackSender sender) {
  return [host = std::move(host),
          sender = std::move(sender)](Request req) -> base::Task<std::optional<Response>> {
    BASE_DEBUG(TARGET, "Handling OAuth callback", base::log::dbg("req", req));
    const auto path = req.path();
    if (path == "/index.html") co_return result_page();
    if (path != "/oauth/callback" && path != "/oauth/callback/") co_return Response{404, {}, ""};
    // A missing query counts as an empty one, so the waiter is told "Missing code or state"
    // instead of being left waiting.
    const auto params = base::query::parse(req.query().value_or(""), base::query::Values::Decoded);
    // answer_callback is a coroutine taking references, which it does not copy. `params` lives in
    // this frame until the await ends, while `host` and `sender` belong to the closure, so the
    // handler must outlive the requests it is serving.
    auto answer = answer_callback(sender, host, params, OAUTH_TEXTS);
    co_return co_await std::move(answer);
  };
}

// Tries the ports in the order given and returns the first that binds. With ports {3000, 3001} and
// `exclude` 3000, only 3001 is tried. An empty list, or one holding nothing but the excluded port,
// ends in the same error as a list of busy ports. `ports` is a view, so its array must live until
// the task finishes.
base::Task<error::Result<loopback::Listener>> bind_first_free(std::span<const uint16_t> ports,
                                                              std::optional<uint16_t> exclude,
                                                              bool also_ipv6) {
  const auto ex = co_await boost::asio::this_coro::executor;
  for (const uint16_t port : ports) {
    if (exclude && *exclude == port) continue;
    auto bound = loopback::Listener::bind(ex, port, also_ipv6);
    if (bound) co_return std::move(*bound);
    // Any bind failure moves on to the next port, and its cause is kept only in the debug log.
    BASE_DEBUG(TARGET, "Failed to bind to port " + std::to_string(port) + ": " + bound.error().display());
  }
  co_return base::err(custom(std::string(ALL_PORTS_IN_USE)));
}

base::Task<error::Result<loopback::Listener>> bind_callback_port_excluding(std::optional<uint16_t> exclude,
                                                                           bool also_ipv6) {
  return bind_first_free(CALLBACK_PORTS, exclude, also_ipv6);
}

base::Task<error::Result<loopback::Listener>> bind_callback_port(bool also_ipv6) {
  return bind_first_free(CALLBACK_PORTS, std::nullopt, also_ipv6);
}

base::Task<error::Result<std::string>> wait_for_callback(loopback::Listener listener, std::string state,
                                                         base::Duration timeout, std::size_t limit) {
  auto [tx, rx] = base::mpsc::channel<CallbackResult>(1);
  // Must be read before the listener is moved into the server.
  const std::string host = listener.host();
  // The server lives in this frame: however this wait ends, its listener closes with it.
  loopback::Server server(
      std::move(listener),
      callback_service(host, std::make_shared<base::mpsc::Sender<CallbackResult>>(std::move(tx))), limit);
  // The result has two layers: the outer one is empty on timeout, the inner one when the channel
  // closed without a value. recv is called once, so the first callback settles the outcome, even
  // when it is an error or has the wrong state.
  auto got = co_await base::timeout(timeout, rx.recv());
  if (!got) co_return base::err(Error(Error::OAuthTimeout{}));
  if (!*got) co_return base::err(custom("Callback channel closed"));
  auto& result = **got;
  if (auto* e = std::get_if<Error>(&result)) co_return base::err(std::move(*e));
  auto& pair = std::get<CodeAndState>(result);
  if (pair.state != state) {
    co_return base::err(
        Error(Error::OAuthStateMismatch{.actual = std::move(pair.state), .expected = std::move(state)}));
  }
  // The browser's next request (the result page) may still be on its way over a new connection.
  co_await base::sleep(base::Duration::from_millis(500));
  // `pair` is a reference into `got`, so without the explicit move the code would be copied.
  co_return std::move(pair.code);
}

}  // namespace yeb_auth::oauth_callback

namespace yeb_auth::pkce {

namespace {

// Wraps the text in quotes and puts a backslash before each inner quote or backslash, so the end
// of the value stays recognisable: a"b becomes "a\"b".
std::string quote_value(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

const oauth_callback::CallbackTexts PKCE_TEXTS{
    [](const std::string& error, const std::string& description) {
      return "error occurred during authorization: " + quote_value(error) + ", " + quote_value(description);
    },
    // Encoded, unlike the value the page reads back: raw bytes could break the header.
    [](const std::string& error) {
      // pkce_http_service parses the values raw, so they may still hold escapes. Keeping those
      // leaves "%20" as it is, where encoding again would make it "%2520".
      return base::percent::encode(error, base::percent::UNRESERVED, {.keep_escapes = true});
    },
    "missing code and/or state in the query parameters",
    "?error=missing%20required%20query%20parameters",
};

}  // namespace

loopback::Handler pkce_http_service(std::string host, oauth_callback::CallbackSender sender) {
  using oauth_callback::custom;
  return [host = std::move(host), sender = std::move(sender)](
             loopback::Request req) -> base::Task<std::optional<loopback::Response>> {
    BASE_DEBUG(TARGET, "Handling connection", base::log::dbg("req", req));
    const auto path = req.path();
    if (path == "/index.html") co_return oauth_callback::result_page();
    if (path != "/oauth/callback" && path != "/oauth/callback/") co_return loopback::Response{404, {}, ""};
    const auto query = req.query();
    // Unlike callback_service, this sends nothing to the waiter and gives the browser no response,
    // so the wait goes on until another callback or the timeout.
    if (!query) {
      BASE_ERROR(TARGET, "Error occurred serving the connection",
                 base::log::disp("err", custom("query parameters are missing")));
      co_return std::nullopt;
    }
    // Raw values reach the waiter as they stood in the URL: a code of "a%2Fb" is delivered with
    // its escape.
    const auto params = base::query::parse(*query, base::query::Values::Raw);
    auto answer = oauth_callback::answer_callback(sender, host, params, PKCE_TEXTS);
    co_return co_await std::move(answer);
  };
}

}  // namespace yeb_auth::pkce
