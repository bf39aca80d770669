// The device-code sign-in and the browser sign-in with a proof key, against a scripted sign-in
// service and the in-memory keychain.

#include "yeb_auth/sign_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/percent.h"
#include "base/scoped_fd.h"
#include "fakes.h"
#include "yeb_auth/pkce.h"

namespace yeb_auth::testing {
namespace {

using artisan_id::DeviceRegistration;
using artisan_id::OAuthFlow;
using services::CreateTokenError;
using services::CreateTokenOutput;

// The code goes in twice, as the second and third argument. The polling test expects a failure's
// display() to be the bare code, so the "service error: ..." text must not show up there.
CreateTokenError service_error(std::string code) {
  return CreateTokenError(CreateTokenError::Kind::Service, code, code, "service error: " + code);
}

// The default answer of the scripted service. It carries a refresh token as well as an access
// token, and expires_in is a lifetime in seconds (one hour), not a point in time.
CreateTokenOutput granted() {
  CreateTokenOutput out;
  out.access_token = base::SecretString("access");
  out.expires_in = 3600;
  out.refresh_token = base::SecretString("refresh");
  out.request_id = "req-1";
  return out;
}

// Records each request and answers from a fixed script, so a test can check both what was sent and
// what the sign-in made of the answer. The interface's methods are const, which is why the mutex
// and the recorded requests are mutable.
class ScriptedOidc final : public services::OidcApi {
 public:
  using TokenAnswer = base::Result<CreateTokenOutput, CreateTokenError>;
  // The answer is copied out and not used up: it is given to each later request too, until a test
  // assigns another. The lock is never held across a suspension, as the body awaits nothing.
  base::Task<TokenAnswer> create_token(services::CreateTokenInput request) const override {
    std::lock_guard lk(mu);
    token_requests.push_back(request);
    co_return token_answer;
  }
  base::Task<base::Result<services::RegisterClientOutput, CreateTokenError>> register_client(
      services::RegisterClientInput request) const override {
    std::lock_guard lk(mu);
    registrations.push_back(request);
    services::RegisterClientOutput out;
    // The request is recorded first, so the numbering starts at 1: the first client is "client-1",
    // the next "client-2". Clearing `registrations` starts the count again, which the replacement
    // test relies on.
    out.client_id = "client-" + std::to_string(registrations.size());
    out.client_secret = base::SecretString("secret");
    // An absolute time in seconds, 90 * 24 * 3600 = 7,776,000 s from now. It has to lie well
    // ahead, or the stored client would count as expiring and the reuse checks would see an extra
    // registration.
    out.client_secret_expires_at = base::SystemTime::now().secs() + 90 * 24 * 3600;
    co_return out;
  }
  base::Task<base::Result<services::StartDeviceAuthorizationOutput, CreateTokenError>>
  start_device_authorization(services::StartDeviceAuthorizationInput request) const override {
    std::lock_guard lk(mu);
    starts.push_back(request);
    // verification_uri_complete is left unset on purpose: the first test checks that its absence
    // reaches the caller as nullopt.
    services::StartDeviceAuthorizationOutput out;
    out.device_code = base::SecretString("device-code");
    out.user_code = "ABCD-EFGH";
    out.verification_uri = "https://verify.test";
    out.expires_in = 600;
    out.interval = 5;
    co_return out;
  }
  mutable std::mutex mu;
  mutable std::vector<services::CreateTokenInput> token_requests;
  mutable std::vector<services::RegisterClientInput> registrations;
  mutable std::vector<services::StartDeviceAuthorizationInput> starts;
  TokenAnswer token_answer = granted();
};

class SignIn : public MemoryFixture {
 protected:
  // Members are initialised before the constructor's body runs, so `oidc_` already exists here and
  // the code under test talks to the same object the tests inspect.
  SignIn() { use(oidc_); }
  std::string stored_registration() {
    return keychain_->item(std::string(artisan_id::DEVICE_REGISTRATION_KEY)).value_or("<none>");
  }
  std::shared_ptr<ScriptedOidc> oidc_ = std::make_shared<ScriptedOidc>();
};

TEST_F(SignIn, DeviceCodeStartRegistersOnceAndThenReusesTheClient) {
  // With neither a start URL nor a region given, the defaults must apply: us-east-1 and
  // DEFAULT_START_URL.
  auto first = run(artisan_id::start_device_authorization(store_, std::nullopt, std::nullopt));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->region, "us-east-1");
  EXPECT_EQ(first->start_url, artisan_id::DEFAULT_START_URL);
  EXPECT_EQ(first->authorization.user_code, "ABCD-EFGH");
  EXPECT_EQ(first->authorization.verification_uri_complete, std::nullopt);
  EXPECT_EQ(first->authorization.device_code, base::SecretString("device-code"));
  EXPECT_EQ(first->registration.client_id, "client-1");
  // An ASSERT, as the lines below index element 0 and must not run on an empty vector.
  ASSERT_EQ(oidc_->registrations.size(), 1u);
  EXPECT_EQ(oidc_->registrations[0].client_name, "Torvo CLI");
  EXPECT_EQ(oidc_->registrations[0].client_type, "public");
  EXPECT_EQ(oidc_->registrations[0].scopes, scope::get_scopes());
  // The device flow has no redirect, so the field must be unset; the browser sign-in registers
  // exactly one URI here.
  EXPECT_FALSE(oidc_->registrations[0].redirect_uris);
  EXPECT_EQ(oidc_->starts[0].client_id, "client-1");
  EXPECT_EQ(oidc_->starts[0].start_url, artisan_id::DEFAULT_START_URL);
  auto saved = DeviceRegistration::from_json(stored_registration());
  ASSERT_TRUE(saved) << stored_registration();
  EXPECT_EQ(saved->oauth_flow, OAuthFlow::DeviceCode);

  // Both the start URL and the region change here. The third call goes back to the default start
  // URL but keeps eu-west-1, and still gets "client-2": the region decides whether a client is
  // reused, the start URL does not.
  auto second =
      run(artisan_id::start_device_authorization(store_, "https://start.example/start", "eu-west-1"));
  ASSERT_TRUE(second);
  // Another region: the stored registration does not serve it.
  EXPECT_EQ(oidc_->registrations.size(), 2u);
  auto third = run(artisan_id::start_device_authorization(store_, std::nullopt, "eu-west-1"));
  ASSERT_TRUE(third);
  EXPECT_EQ(oidc_->registrations.size(), 2u);
  EXPECT_EQ(third->registration.client_id, "client-2");
}

TEST_F(SignIn, AnUnusableStoredRegistrationIsReplaced) {
  // A registration that would be reused as it stands. Each variant below changes a single field of
  // a fresh copy, so a failing case points at one rule.
  const auto good = [] {
    return DeviceRegistration{.client_id = "old",
                              .client_secret = Secret("s"),
                              .client_secret_expires_at = in_secs(120),
                              .region = "us-east-1",
                              .oauth_flow = OAuthFlow::DeviceCode,
                              .scopes = scope::get_scopes()};
  };
  struct Case {
    std::string name;
    std::string stored;
    bool reused;
  };
  auto reversed = good();
  // Scopes are compared as a set: the order in which they were stored must not force a new
  // registration.
  std::reverse(reversed.scopes->begin(), reversed.scopes->end());
  auto soon = good();
  // The secret is still valid for 30 s, yet the client must be replaced, while 120 s is enough.
  // The margin the code keeps before expiry therefore lies between the two.
  soon.client_secret_expires_at = in_secs(30);
  auto pkce = good();
  pkce.oauth_flow = OAuthFlow::PKCE;
  auto no_scopes = good();
  // Without recorded scopes there is no telling what the client may ask for, so it is not reused.
  no_scopes.scopes.reset();
  auto other_prefix = good();
  other_prefix.scopes = {"x:completions", "x:analysis", "x:conversations"};
  const Case cases[] = {
      {"usable, scopes in another order", reversed.to_json().value(), true},
      {"expires in 30 s", soon.to_json().value(), false},
      {"made by a browser sign-in", pkce.to_json().value(), false},
      {"no scopes", no_scopes.to_json().value(), false},
      {"a former prefix's scopes", other_prefix.to_json().value(), false},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_->put(std::string(artisan_id::DEVICE_REGISTRATION_KEY), c.stored);
    // Clears the requests of the previous case, so that the count is 0 or 1 for this case alone
    // and a new client is again called "client-1".
    oidc_->registrations.clear();
    auto r = run(artisan_id::start_device_authorization(store_, std::nullopt, std::nullopt));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(oidc_->registrations.size(), c.reused ? 0u : 1u);
    EXPECT_EQ(r->registration.client_id, c.reused ? "old" : "client-1");
    // A replacement must also overwrite the unusable item, or the next start would register yet
    // another client.
    if (!c.reused) {
      EXPECT_EQ(stored_registration(), r->registration.to_json().value());
    }
  }
}

TEST_F(SignIn, ARegionMustBeARegionNameBeforeItBecomesAHost) {
  auto r = run(artisan_id::start_device_authorization(store_, std::nullopt, "x.evil.example/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "OAuth error: Invalid region: x.evil.example/");
  EXPECT_TRUE(oidc_->registrations.empty());
}

TEST_F(SignIn, EachPollReportsPendingCompleteOrFailed) {
  auto start = run(artisan_id::start_device_authorization(store_, "https://org.example/start", "eu-west-1"));
  ASSERT_TRUE(start);
  const auto token_key = std::string(artisan_id::TOKEN_KEY);
  // One poll with the values the start returned, just as a caller would pass them on. It
  // dereferences `start`, so the ASSERT above has to come first.
  auto poll = [&] {
    return run(artisan_id::poll_create_token(store_,
                                             *services::stored_secret(start->authorization.device_code),
                                             start->start_url, start->region, start->registration));
  };
  // Pending is no failure: the caller may poll again, and nothing may be stored yet.
  oidc_->token_answer = base::err(service_error("AuthorizationPendingException"));
  EXPECT_TRUE(std::holds_alternative<artisan_id::Pending>(poll()));
  EXPECT_FALSE(keychain_->item(token_key));
  // Each of these codes ends the poll as Failed, with the service's code as the error text.
  for (const char* code : {"SlowDownException", "ExpiredTokenException", "AccessDeniedException"}) {
    oidc_->token_answer = base::err(service_error(code));
    auto failed = poll();
    ASSERT_TRUE(std::holds_alternative<artisan_id::Failed>(failed)) << code;
    EXPECT_EQ(std::get<artisan_id::Failed>(failed).error.display(), code);
  }
  EXPECT_FALSE(keychain_->item(token_key));
  oidc_->token_answer = granted();
  auto done = poll();
  ASSERT_TRUE(std::holds_alternative<artisan_id::Complete>(done));
  const auto& token = std::get<artisan_id::Complete>(done).token;
  EXPECT_EQ(token.oauth_flow, OAuthFlow::DeviceCode);
  EXPECT_EQ(token.start_url, "https://org.example/start");
  EXPECT_EQ(token.region, "eu-west-1");
  EXPECT_EQ(token.scopes, start->registration.scopes);
  // The stored text must be the very JSON of the returned token, so that a later read yields the
  // same token.
  EXPECT_EQ(keychain_->item(token_key), token.to_json().value());
  // The pending poll and the three failed ones were recorded too, so the request that was granted
  // is the last of five.
  const auto& sent = oidc_->token_requests.back();
  EXPECT_EQ(sent.grant_type, "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(sent.device_code, base::SecretString("device-code"));
  EXPECT_EQ(sent.client_id, start->registration.client_id);
}

// One decoded query parameter of `url`. A missing parameter and an empty one both give "". Without
// a '?', find gives npos, npos + 1 wraps to 0, and the whole text is read as a query.
std::string param(const std::string& url, const std::string& name) {
  const auto q = url.find('?');
  auto params = base::query::parse(url.substr(q + 1), base::query::Values::Decoded);
  const auto* v = base::query::find(params, name);
  return v ? *v : "";
}

// What a browser does with the redirect: one GET of the redirect URI plus a query.
std::string follow(const std::string& redirect_uri, const std::string& query) {
  const auto port = std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1));
  base::ScopedFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Limits each receive to 30 s, so a listener that never answers ends the read loop instead of
  // hanging the test in join().
  timeval tv{30, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Any failure to connect gives this marker, which tells a closed listener apart from an empty
  // answer.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "<refused>";
  const std::string req =
      "GET /oauth/callback" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd.get(), req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // Reads until the peer closes (0) or an error or the timeout (-1), so the answer may come in
  // several pieces.
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  return out;
}

TEST_F(SignIn, BrowserSignInExchangesTheCodeWithItsVerifier) {
  auto reg = run(pkce::PkceRegistration::register_(oidc_, "https://org.example/start", "eu-west-1"));
  ASSERT_TRUE(reg) << reg.error().display();
  const auto url = reg->url();
  EXPECT_TRUE(url.starts_with("https://oidc.eu-west-1.")) << url;
  // '-' and '.' are percent-encoded too (%2D, %2E). The expected text stops at the encoded ':'
  // because the port differs from run to run.
  EXPECT_NE(
      url.find(
          "/authorize?response_type=code&client_id=client%2D1&redirect_uri=http%3A%2F%2F127%2E0%2E0%2E1%3A"),
      std::string::npos)
      << url;
  EXPECT_EQ(param(url, "redirect_uri"), reg->redirect_uri());
  EXPECT_EQ(reg->redirect_uri(), "http://127.0.0.1:" + std::to_string(reg->port()) + "/oauth/callback");
  ASSERT_EQ(oidc_->registrations.size(), 1u);
  // The registered URI must hold the actual port, so the listener's port has to be known before
  // the client is registered.
  EXPECT_EQ(oidc_->registrations[0].redirect_uris, std::vector<std::string>{reg->redirect_uri()});
  EXPECT_EQ(oidc_->registrations[0].grant_types,
            (std::vector<std::string>{"authorization_code", "refresh_token"}));
  EXPECT_EQ(oidc_->registrations[0].issuer_url, "https://org.example/start");
  const auto state = param(url, "state");
  const auto challenge = param(url, "code_challenge");
  EXPECT_EQ(state.size(), 10u);
  EXPECT_EQ(param(url, "code_challenge_method"), "S256");

  // Copied out now, because finish() consumes the registration and `reg` must not be used
  // afterwards.
  const auto redirect = reg->redirect_uri();
  const auto port = reg->port();
  std::string answer;
  // finish() waits for the redirect, so the browser needs a thread of its own. It may connect
  // before finish() runs, which means the port has to be listening already.
  std::thread browser([&] { answer = follow(redirect, "?code=the-code&state=" + state); });
  auto token = run(std::move(*reg).finish(store_));
  // Joined before any ASSERT: a failing one returns from the test, and destroying a thread that is
  // still joinable ends the process. The join also makes `answer` safe to read.
  browser.join();
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(port) +
                                 "/index.html\r\n"))
      << answer;
  EXPECT_EQ(token->oauth_flow, OAuthFlow::PKCE);
  EXPECT_EQ(token->start_url, "https://org.example/start");
  const auto& sent = oidc_->token_requests.back();
  EXPECT_EQ(sent.grant_type, "authorization_code");
  EXPECT_EQ(sent.code, base::SecretString("the-code"));
  EXPECT_EQ(sent.redirect_uri, redirect);
  // What the service checks: the verifier hashes to the challenge the browser carried.
  EXPECT_EQ(pkce::generate_code_challenge(sent.code_verifier->expose_secret()), challenge);
  EXPECT_EQ(keychain_->item(std::string(artisan_id::TOKEN_KEY)), token->to_json().value());
  auto saved = DeviceRegistration::from_json(stored_registration());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->oauth_flow, OAuthFlow::PKCE);
  // The listener is gone once the sign-in has finished, so a repeated redirect reaches nobody.
  EXPECT_EQ(follow(redirect, "?code=again&state=" + state), "<refused>");
}

TEST_F(SignIn, BrowserSignInEndsWithoutStoringAnythingOnABadRedirect) {
  struct Case {
    std::string name;
    std::vector<std::string> queries;  // {state} stands for the sign-in's state
    // 60 s where a browser answers, so that the timeout cannot decide the outcome; the case
    // without a browser has to run into it and uses 100 ms.
    base::Duration timeout;
    // Empty when the sign-in is expected to succeed. May contain {state} as well, since the
    // mismatch message quotes the expected state.
    std::string error;
  };
  const auto wait = base::Duration::from_secs(60);
  const Case cases[] = {
      {"another state",
       {"?code=c&state=other"},
       wait,
       "OAuth state mismatch. Actual: other | Expected: {state}"},
      {"refused",
       {"?error=access_denied"},
       wait,
       "OAuth error: error occurred during authorization: \"access_denied\", \"\""},
      {"no browser", {}, base::Duration::from_millis(100), "Timeout waiting for authentication to complete"},
      // A request without a query takes one of the connections, not the whole flow.
      {"a queryless request first", {"", "?code=c&state={state}"}, wait, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)keychain_->remove(std::string(artisan_id::TOKEN_KEY));
    // Each case registers anew, since finish() uses up its registration; the state is therefore
    // only known inside the loop.
    auto reg =
        run(pkce::PkceRegistration::register_(oidc_, "https://org.example/start", "us-east-1", c.timeout));
    ASSERT_TRUE(reg);
    const auto state = param(reg->url(), "state");
    // Puts the real state in place of the first "{state}" (7 characters); text without it comes
    // back unchanged.
    auto fill = [&](std::string s) {
      if (auto at = s.find("{state}"); at != std::string::npos) s.replace(at, 7, state);
      return s;
    };
    const auto redirect = reg->redirect_uri();
    std::thread browser([&] {
      // The requests go out one after another: follow() returns only when the connection has
      // ended, so the queryless request is dealt with before the real redirect.
      for (const auto& q : c.queries) (void)follow(redirect, fill(q));
    });
    auto out = run(std::move(*reg).finish(store_));
    browser.join();
    if (c.error.empty()) {
      EXPECT_TRUE(out) << out.error().display();
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), fill(c.error));
    // The token item was removed at the top of the loop, so anything found here was stored by this
    // failed sign-in.
    EXPECT_FALSE(keychain_->item(std::string(artisan_id::TOKEN_KEY)));
  }
}

// The form the dashboard keeps a device-code flow in, and what its reader refuses.
TEST(FlowRecord, WrittenInFieldOrderAndReadStrictly) {
  services::StartDeviceAuthorizationOutput answer;
  answer.device_code = base::SecretString("dev");
  answer.user_code = "ABCD-EFGH";
  answer.verification_uri = "https://v.test";
  answer.verification_uri_complete = "https://v.test?c=ABCD";
  answer.expires_in = 600;
  // A negative interval is written and read back as it is: the field is a signed 32-bit number and
  // the reader checks its range, not its sense.
  answer.interval = -5;
  artisan_id::StartDeviceAuthorizationResponse flow{
      .authorization = answer,
      .region = "us-east-1",
      .start_url = "https://start",
      .registration = DeviceRegistration{.client_id = "cid",
                                         .client_secret = Secret("cs"),
                                         .client_secret_expires_at = std::nullopt,
                                         .region = "us-east-1",
                                         .oauth_flow = OAuthFlow::DeviceCode,
                                         .scopes = std::vector<std::string>{"a:b"}},
  };
  const std::string written = flow.to_json().value();
  // The authorization's fields stand at the top level, followed by region and start_url, and only
  // the registration is nested. An expiry that is not set is written as null, not left out.
  EXPECT_EQ(written, R"({"device_code":"dev","user_code":"ABCD-EFGH","verification_uri":"https://v.test",)"
                     R"("verification_uri_complete":"https://v.test?c=ABCD","expires_in":600,"interval":-5,)"
                     R"("region":"us-east-1","start_url":"https://start","registration":{"client_id":"cid",)"
                     R"("client_secret":"cs","client_secret_expires_at":null,"region":"us-east-1",)"
                     R"("oauth_flow":"DeviceCode","scopes":["a:b"]}})");
  auto back = artisan_id::StartDeviceAuthorizationResponse::from_json(written);
  ASSERT_TRUE(back) << back.error().display();
  // Comparing the text written again covers every field at once, including the order.
  EXPECT_EQ(back->to_json().value(), written);

  // Any key order, unknown keys skipped, the registration's scopes may be missing and its flow
  // may read "Pkce".
  auto loose = artisan_id::StartDeviceAuthorizationResponse::from_json(
      R"({"x":[1],"interval":5,"expires_in":600,"user_code":"U","verification_uri":"v",)"
      R"("verification_uri_complete":"vc","region":"r","start_url":"s","device_code":"d",)"
      R"("registration":{"client_id":"c","client_secret":"s","client_secret_expires_at":null,)"
      R"("region":"r","oauth_flow":"Pkce"}})");
  ASSERT_TRUE(loose) << loose.error().display();
  EXPECT_EQ(loose->registration.oauth_flow, OAuthFlow::PKCE);
  EXPECT_EQ(loose->registration.scopes, std::nullopt);

  struct Bad {
    std::string text, error;
  };
  // `value` is JSON text, so "null" sets a null and "1.5" a number. dump() writes the keys sorted,
  // which does not matter as the reader takes any order.
  auto with = [&](const std::string& key, const std::string& value) {
    auto j = nlohmann::json::parse(written);
    j[key] = nlohmann::json::parse(value);
    return j.dump();
  };
  auto without = [&](const std::string& key) {
    auto j = nlohmann::json::parse(written);
    j.erase(key);
    return j.dump();
  };
  // One defect per entry. 2147483648 and -2147483649 lie one past either end of the 32-bit range.
  // The duplicate key is spliced in as text, by dropping the opening brace of `written` and
  // putting a new start before it, because a parsed JSON object cannot hold the same key twice.
  const Bad bad[] = {
      {without("interval"), "missing field `interval`"},
      {without("registration"), "missing field `registration`"},
      {with("expires_in", "2147483648"), "invalid value for `expires_in`: 2147483648, expected i32"},
      {with("interval", "-2147483649"), "invalid value for `interval`: -2147483649, expected i32"},
      {with("interval", "1.5"), "invalid value for `interval`: 1.5, expected i32"},
      {with("region", "null"), "invalid type for `region`: expected a string"},
      {"{\"device_code\":\"a\"," + written.substr(1), "duplicate field `device_code`"},
      {"null", "invalid type: null, expected struct StartDeviceAuthorizationResponse"},
  };
  for (const auto& b : bad) {
    auto r = artisan_id::StartDeviceAuthorizationResponse::from_json(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().display(), b.error) << b.text;
  }
}

}  // namespace
}  // namespace yeb_auth::testing
