/*
 * Exercises the OIDC client for registration, device authorization and tokens: the JSON it sends,
 * where its endpoint comes from, how replies and exceptions are read, and what debug text and logs
 * may show. Tests queue replies with reply(), start a call with run(), then look at its result,
 * the requests in script_ or captured log lines. Recorded requests add up over a test, so a check
 * on one call looks at the last request or compares with a size taken earlier. One test also sets
 * process environment variables, which have to be unset again before others run.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/log.h"
#include "klt_client_frame_testing/recording.h"
#include "klt_sdk_ssooidc/client.h"

namespace {

using namespace klt_sdk_ssooidc;
using recording::Reply;
using recording::Script;

const std::string ERRTYPE = "x-blvn-errortype";

class OidcClient : public recording::ClientTest<Client> {
 protected:
  // Clears both endpoint variables after each test, because setenv changes the whole process and
  // would outlive the test that called it. Unsetting a variable that isn't set does nothing, so a
  // test may also call this itself.
  void TearDown() override {
    ::unsetenv("KLT_ENDPOINT_URL");
    ::unsetenv("KLT_ENDPOINT_URL_SSO_OIDC");
  }
  using ClientTest::make;
  // Pins the endpoint so that requests go to a known host; tests that look at endpoint resolution
  // pass their own Builder to the base overload.
  Client make() { return make(Builder().region("us-east-1").endpoint_url("https://oidc.test")); }
};

TEST_F(OidcClient, RequestsCarryTheirBodiesInKeyOrderUnsigned) {
  using types::SecretString;
  auto c = make();
  struct Case {
    // The operations take different inputs and return different outputs, so a row wraps its call
    // in a function without a result. The outcome is dropped, since only the recorded request is
    // compared.
    std::function<void()> call;
    std::string path;
    std::string body;
  };
  // Expected bodies list their keys alphabetically, not in the order of the input's fields: the
  // last row goes clientId, clientSecret, code, codeVerifier although grant_type is set before
  // code. An unset field is left out, an empty list is sent as [], and a quote inside a secret is
  // escaped. Secrets are in clear here because the service has to receive them.
  const Case cases[] = {
      {[&] { (void)run(c.register_client({})); }, "/client/register", "{}"},
      {[&] {
         (void)run(c.register_client(
             {.client_name = "Torvo CLI", .client_type = "public", .scopes = std::vector<std::string>{}}));
       },
       "/client/register", R"({"clientName":"Torvo CLI","clientType":"public","scopes":[]})"},
      {[&] {
         (void)run(c.register_client({.client_name = "n",
                                      .scopes = std::vector<std::string>{"a", "b"},
                                      .redirect_uris = std::vector<std::string>{"http://127.0.0.1/cb"},
                                      .grant_types = std::vector<std::string>{"authorization_code"},
                                      .issuer_url = "https://issuer.test",
                                      .entitled_application_brn = "brn"}));
       },
       "/client/register",
       R"({"clientName":"n","entitledApplicationBrn":"brn","grantTypes":["authorization_code"],"issuerUrl":"https://issuer.test","redirectUris":["http://127.0.0.1/cb"],"scopes":["a","b"]})"},
      {[&] {
         (void)run(c.start_device_authorization(
             {.client_id = "id", .client_secret = SecretString("s\"x"), .start_url = "https://start.test/"}));
       },
       "/device_authorization",
       R"({"clientId":"id","clientSecret":"s\"x","startUrl":"https://start.test/"})"},
      {[&] {
         (void)run(
             c.create_token({.client_id = "id", .grant_type = std::string(types::GRANT_REFRESH_TOKEN)}));
       },
       "/token", R"({"clientId":"id","grantType":"refresh_token"})"},
      {[&] {
         (void)run(c.create_token({.client_id = "i",
                                   .client_secret = SecretString("cs"),
                                   .grant_type = "g",
                                   .device_code = SecretString("dc"),
                                   .code = SecretString("c"),
                                   .refresh_token = SecretString("rt"),
                                   .scope = std::vector<std::string>{"s"},
                                   .redirect_uri = "r",
                                   .code_verifier = SecretString("cv")}));
       },
       "/token",
       R"({"clientId":"i","clientSecret":"cs","code":"c","codeVerifier":"cv","deviceCode":"dc","grantType":"g","redirectUri":"r","refreshToken":"rt","scope":["s"]})"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    reply(200, "{}");
    const size_t before = script_->requests().size();
    cs.call();
    auto seen = script_->requests();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& s = seen.back();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.uri, "https://oidc.test" + cs.path);
    EXPECT_EQ(s.body, cs.body);
    EXPECT_EQ(s.header("content-type"), "application/json");
    EXPECT_EQ(s.header("content-length"), std::to_string(cs.body.size()));
    EXPECT_FALSE(s.has("authorization"));
  }
}

// The process environment is not the client's to read: an endpoint setting there reaches a client
// only through the shared configuration it is seeded from (klt-config's client seed).
TEST_F(OidcClient, EndpointComesFromTheConfigurationOrTheRules) {
  struct Case {
    std::optional<std::string> programmatic;
    std::optional<std::string> env;
    std::optional<std::string> env_service;
    std::string expect;
  };
  // The first three rows expect the same regional URL with none, one or both variables set; only
  // an endpoint set on the builder changes it. The operation's path is appended to whichever base
  // is chosen.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "https://oidc.eu-west-1.kltcloud.test/token"},
      {std::nullopt, "https://shared.test", std::nullopt, "https://oidc.eu-west-1.kltcloud.test/token"},
      {std::nullopt, "https://shared.test", "https://own.test", "https://oidc.eu-west-1.kltcloud.test/token"},
      {"https://mine.test", "https://shared.test", "https://own.test", "https://mine.test/token"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.expect);
    if (cs.env) ::setenv("KLT_ENDPOINT_URL", cs.env->c_str(), 1);
    if (cs.env_service) ::setenv("KLT_ENDPOINT_URL_SSO_OIDC", cs.env_service->c_str(), 1);
    Builder b;
    b.region("eu-west-1");
    if (cs.programmatic) b.endpoint_url(*cs.programmatic);
    auto c = make(std::move(b));
    // Removes the variables right after construction, so they are in place while the client is
    // built, do not leak into the next row, and stay cleared if the assertion below ends the test.
    TearDown();
    reply(200, "{}");
    ASSERT_TRUE(run(c.create_token({})).has_value());
    EXPECT_EQ(script_->requests().back().uri, cs.expect);
  }
  // A region that would move the request elsewhere is refused before anything is sent.
  auto bad = make(Builder().region("x@evil.test#"));
  const size_t before = script_->requests().size();
  auto out = run(bad.create_token({}));
  ASSERT_FALSE(out.has_value());
  EXPECT_NE(base::display_chain(out.error()).find("Invalid Configuration: invalid region"), std::string::npos)
      << base::display_chain(out.error());
  EXPECT_EQ(script_->requests().size(), before);
}

// A host name that begins with a dotted quad is a name, not the address plus a path: read the
// other way, the request would go to the address.
TEST_F(OidcClient, AnEndpointHostThatBeginsWithADottedQuadStaysWhole) {
  // The rows also fix how the path joins on: a base path is kept, as /base plus /token, and a
  // trailing slash isn't doubled. The last row is a real address with a port and must still work
  // as one.
  const std::pair<std::string, std::string> cases[] = {
      {"https://127.0.0.1.release.example", "https://127.0.0.1.release.example/token"},
      {"https://127.0.0.1.release.example:8443/base", "https://127.0.0.1.release.example:8443/base/token"},
      {"https://10.0.0.1.x.example/", "https://10.0.0.1.x.example/token"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/token"},
  };
  for (const auto& [endpoint, expect] : cases) {
    SCOPED_TRACE(endpoint);
    auto c = make(Builder().region("us-east-1").endpoint_url(endpoint));
    reply(200, "{}");
    auto out = run(c.create_token({}));
    ASSERT_TRUE(out.has_value()) << base::debug(out.error());
    EXPECT_EQ(script_->requests().back().uri, expect);
  }
}

TEST_F(OidcClient, FluentBuildersSetTheInputAndAnOverrideHoldsForOneCall) {
  auto c = make(Builder().region("us-east-1"));
  reply(200, "{}");
  // Setting a single-valued field again replaces it, so refresh_token ends as rt, while each scope
  // call adds to the list and gives a and b in call order.
  auto out = run(c.create_token()
                     .client_id("id")
                     .client_secret("cs")
                     .grant_type("refresh_token")
                     .refresh_token("old")
                     .refresh_token("rt")
                     .scope("a")
                     .scope("b")
                     .send());
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  auto seen = script_->requests().back();
  EXPECT_EQ(seen.uri, "https://oidc.us-east-1.kltcloud.test/token");
  EXPECT_EQ(
      seen.body,
      R"({"clientId":"id","clientSecret":"cs","grantType":"refresh_token","refreshToken":"rt","scope":["a","b"]})");

  struct Case {
    Builder over;
    std::string uri;
  };
  // An override replaces only what it sets. The use_fips row names no region and still gets
  // us-east-1 from the client, while endpoint_url takes the place of the derived host altogether.
  Case cases[] = {
      {Builder().region("eu-west-1"), "https://oidc.eu-west-1.kltcloud.test/device_authorization"},
      {Builder().use_fips(true), "https://oidc-fips.us-east-1.kltcloud.test/device_authorization"},
      {Builder().endpoint_url("https://other.test"), "https://other.test/device_authorization"},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.uri);
    reply(200, "{}");
    ASSERT_TRUE(
        run(c.start_device_authorization().client_id("id").config_override(cs.over).send()).has_value());
    EXPECT_EQ(script_->requests().back().uri, cs.uri);
    // The next call is the client's own again.
    reply(200, "{}");
    ASSERT_TRUE(run(c.start_device_authorization().send()).has_value());
    EXPECT_EQ(script_->requests().back().uri, "https://oidc.us-east-1.kltcloud.test/device_authorization");
  }

  reply(200, "{}");
  ASSERT_TRUE(run(c.register_client().client_name("n").scopes("s").send()).has_value());
  EXPECT_EQ(script_->requests().back().body, R"({"clientName":"n","scopes":["s"]})");
}

TEST_F(OidcClient, CallsRunInTheirSpanOnTheirPluginsMadeOnce) {
  auto c = make();
  // A reference into the client's handle, so c has to outlive it.
  const auto& plugins = c.handle()->runtime_plugins.client_plugins();
  ASSERT_FALSE(plugins.empty());
  EXPECT_NE(base::debug(plugins.back()).find("MetricsRuntimePlugin { scope: \"klt-sdk-ssooidc\""),
            std::string::npos)
      << base::debug(plugins.back());
  // The pointer argument only carries the operation type into the template lambda, so a null one
  // is enough and is not dereferenced. Equal results for the same operation on one handle show
  // that its plugins are kept and shared; another operation gets its own.
  auto plugins_of = [&]<class Op>(Op*) { return klt_client_frame::operation::plugins_of<Op>(*c.handle()); };
  const auto token = plugins_of(static_cast<operation::CreateToken*>(nullptr));
  EXPECT_EQ(token, plugins_of(static_cast<operation::CreateToken*>(nullptr)));
  EXPECT_NE(token, plugins_of(static_cast<operation::RegisterClient*>(nullptr)));
  // A copy of the handle, which its owner may change, makes its own.
  auto copy = std::make_shared<klt_client_frame::client::Handle>(*c.handle());
  EXPECT_NE(token, (klt_client_frame::operation::plugins_of<operation::CreateToken>(*copy)));

  base::log::ScopedCapture capture(base::log::Level::Debug);
  reply(200, "{}");
  ASSERT_TRUE(run(c.create_token({})).has_value());
  // The start of the span as a log line shows it, ending right where the invocation id begins, so
  // the id sits at at + span.size().
  const std::string span =
      "SSO OIDC.CreateToken{rpc.service=\"SSO OIDC\" rpc.method=\"CreateToken\" sdk_invocation_id=";
  size_t in_span = 0;
  for (const auto& line : capture.sink().lines()) {
    const size_t at = line.find(span);
    if (at == std::string::npos) continue;
    ++in_span;
    // The id must be seven digits long: at least 1000000 rules out a shorter number, and the 22
    // characters after it must be the rest of the span. stoul throws if the text doesn't begin as
    // a number.
    const std::string id = line.substr(at + span.size(), 7);
    EXPECT_GE(std::stoul(id), 1000000u) << line;
    EXPECT_EQ(line.substr(at + span.size() + 7, 22), " rpc.system=\"klt-api\"}") << line;
  }
  // Without this the test would pass when no line carried the span, as the loop would have checked
  // nothing.
  EXPECT_GT(in_span, 0u);
}

TEST_F(OidcClient, SuccessReadersFollowTheWireTable) {
  auto c = make();
  reply(
      200,
      R"({"accessToken":"at","tokenType":"Bearer","expiresIn":3600.0,"refreshToken":"rt","idToken":null,"x":{"a":[1,{"b":null}]},"\u0061ccessToken":"at2"})",
      {{"x-blvn-requestid", "req-1"}});
  auto tok = run(c.create_token({}));
  ASSERT_TRUE(tok.has_value()) << base::debug(tok.error());
  EXPECT_EQ(tok->access_token->expose_secret(), "at2");
  EXPECT_EQ(tok->token_type, "Bearer");
  EXPECT_EQ(tok->expires_in, 3600);
  EXPECT_EQ(tok->refresh_token->expose_secret(), "rt");
  EXPECT_FALSE(tok->id_token.has_value());
  EXPECT_EQ(tok->request_id, "req-1");
  // A secret member prints as redacted even when unset, as id_token is here, so the text does not
  // tell whether one was received.
  EXPECT_EQ(
      base::debug(*tok),
      "CreateTokenOutput { access_token: \"*** Sensitive Data Redacted ***\", token_type: Some(\"Bearer\"), "
      "expires_in: 3600, refresh_token: \"*** Sensitive Data Redacted ***\", id_token: \"*** Sensitive Data "
      "Redacted ***\", _request_id: Some(\"req-1\") }");

  // An empty body with status 200 reads as an output with nothing set; interval, which is a plain
  // number, falls to 0.
  reply(200, "");
  auto empty = run(c.start_device_authorization({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->device_code.has_value());
  EXPECT_EQ(empty->interval, 0);

  reply(
      200,
      R"({"clientId":"cid","clientSecret":"sec","clientSecretExpiresAt":-1,"clientIdIssuedAt":1700000000})");
  auto reg = run(c.register_client({}));
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->client_secret_expires_at, -1);
  EXPECT_EQ(reg->client_id_issued_at, 1700000000);
  // The closing quote is part of the search text because sec alone would match the field name
  // client_secret.
  EXPECT_EQ(base::debug(*reg).find("sec\""), std::string::npos);

  struct Bad {
    std::string body;
    std::string message;
  };
  // expiresIn must be a whole number that fits 32 bits signed: 3600.5 has a fraction and
  // 2147483648 is 2^31, one past the maximum. The two rows with a million brackets try deep
  // nesting, first at the top level, where the opening token is already wrong, then unclosed
  // inside an unknown member. An empty message means the text of the chain is not checked.
  const Bad bad[] = {
      {"[]", "expected StartObject"},
      {"null", "expected StartObject"},
      {"{}{}", "found more JSON tokens after completing parsing"},
      {R"({"expiresIn":3600.5})", "invalid number"},
      {R"({"expiresIn":2147483648})", "invalid number"},
      {R"({"expiresIn":1e300})", "invalid number"},
      {R"({"accessToken":5})", "expected ValueString or ValueNull"},
      {R"({"accessToken":"a",)", ""},
      {std::string(1000000, '[') + std::string(1000000, ']'), "expected StartObject"},
      {"{\"x\":" + std::string(1000000, '['), ""},
  };
  for (const auto& b : bad) {
    // Cut to 40 characters because the longest bodies run to a million and more.
    SCOPED_TRACE(b.body.substr(0, 40));
    reply(200, b.body);
    auto out = run(c.create_token({}));
    ASSERT_FALSE(out.has_value());
    const auto* e = service_error<operation::CreateToken>(out.error());
    ASSERT_NE(e, nullptr) << base::debug(out.error());
    EXPECT_EQ(e->display(), "unhandled error");
    EXPECT_FALSE(e->code().has_value());
    if (!b.message.empty()) {
      EXPECT_NE(base::display_chain(*e).find(b.message), std::string::npos) << base::display_chain(*e);
    }
  }
}

TEST_F(OidcClient, ErrorResponsesMapToTheOperationsExceptions) {
  auto c = make();
  struct Case {
    uint16_t status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string display;
    std::optional<std::string> variant;
  };
  const Case cases[] = {
      {400,
       R"({"error":"authorization_pending","error_description":"d"})",
       {{ERRTYPE, "AuthorizationPendingException"}},
       "AuthorizationPendingException",
       "AuthorizationPendingException"},
      {400,
       R"({"__type":"svc#SlowDownException:extra","code":"SlowDownException","Message":"slow"})",
       {},
       "SlowDownException: slow",
       "SlowDownException"},
      {400,
       R"({"code":5,"__type":"ns#InvalidGrantException"})",
       {},
       "InvalidGrantException",
       "InvalidGrantException"},
      {400, R"({"code":"SlowDownException","message":""})", {}, "SlowDownException: ", "SlowDownException"},
      {400,
       R"({"errorMessage":"m","code":"ExpiredTokenException"})",
       {},
       "ExpiredTokenException: m",
       "ExpiredTokenException"},
      {400, R"({"code":"Other"})", {{ERRTYPE, "a:b#c"}}, "unhandled error (a)", std::nullopt},
      {400, R"({"code":"Nope"})", {}, "unhandled error (Nope)", std::nullopt},
      {400, "", {}, "unhandled error", std::nullopt},
      // The header names the exception, but its body reader refuses an array.
      {400, "[]", {{ERRTYPE, "InvalidClientException"}}, "unhandled error", std::nullopt},
      {400, "", {{ERRTYPE, "InvalidClientException"}}, "InvalidClientException", "InvalidClientException"},
      {400, "<html>", {{ERRTYPE, "InvalidClientException"}}, "unhandled error", std::nullopt},
      {400, "{}{}", {}, "unhandled error", std::nullopt},
      {400, R"({"message":"only"})", {}, "unhandled error", std::nullopt},
      {400, R"({"\u0063ode":"SlowDownException"})", {}, "unhandled error", std::nullopt},
      {400,
       R"({"code":"InvalidRequestException","reason":"LOCKWELL_NotFoundException","Message":"x"})",
       {},
       "InvalidRequestException: x",
       "InvalidRequestException"},
      {400, R"({"code":"AccessDeniedException","error":5})", {}, "unhandled error", std::nullopt},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    reply(cs.status, cs.body, cs.headers);
    auto out = run(c.create_token({}));
    ASSERT_FALSE(out.has_value());
    const auto* se = service_error<operation::CreateToken>(out.error());
    ASSERT_NE(se, nullptr) << base::debug(out.error());
    const CreateTokenError& e = *se;
    EXPECT_EQ(e.display(), cs.display);
    if (cs.variant) {
      ASSERT_NE(e.exception(), nullptr);
      EXPECT_EQ(e.exception()->name(), *cs.variant);
      EXPECT_TRUE(e.is(*cs.variant));
    } else {
      EXPECT_EQ(e.exception(), nullptr);
    }
  }
  // A code this operation does not know is generic, with the code kept.
  reply(400, R"({"code":"AuthorizationPendingException"})", {{"x-blvn-requestid", "r9"}});
  auto reg = run(c.register_client({}));
  const auto& e = *service_error<operation::RegisterClient>(reg.error());
  EXPECT_EQ(e.display(), "unhandled error (AuthorizationPendingException)");
  // The request id from the response header is kept in the error's metadata even though the
  // exception is unknown to the operation.
  EXPECT_EQ(e.meta().extra("klt_request_id"), "r9");

  reply(400, R"({"code":"SlowDownException"})");
  auto slow = run(c.start_device_authorization({}));
  EXPECT_EQ(
      base::debug(*service_error<operation::StartDeviceAuthorization>(slow.error())),
      "SlowDownException(SlowDownException { error: None, error_description: None, message: None, meta: "
      "ErrorMetadata { code: Some(\"SlowDownException\"), message: None, extras: None } })");

  // A reason shows as its variant; a text outside them as Unknown with the text received.
  const std::pair<std::string, std::string> reasons[] = {
      {R"({"code":"InvalidRequestException","reason":"LOCKWELL_NotFoundException"})",
       "Some(LockwellKeyNotFound)"},
      {R"({"code":"InvalidRequestException","reason":"LOCKWELL_AccessDeniedException"})",
       "Some(Unknown(UnknownVariantValue(\"LOCKWELL_AccessDeniedException\")))"},
      {R"({"code":"AccessDeniedException","reason":"LOCKWELL_AccessDeniedException"})",
       "Some(LockwellAccessDenied)"},
      {R"({"code":"AccessDeniedException","reason":""})", "Some(Unknown(UnknownVariantValue(\"\")))"},
      {R"({"code":"AccessDeniedException"})", "None"},
  };
  // Each exception has its own set of reasons: LOCKWELL_AccessDeniedException is Unknown under
  // InvalidRequestException and a named variant under AccessDeniedException. An empty text still
  // counts as received, while an absent one prints None.
  for (const auto& [body, reason] : reasons) {
    SCOPED_TRACE(body);
    reply(400, body);
    auto failed = run(c.create_token({}));
    const std::string shown = base::debug(*service_error<operation::CreateToken>(failed.error()));
    // The neighbours error and error_description are part of the search text, which pins the
    // reason to its own member.
    EXPECT_NE(shown.find("error: None, reason: " + reason + ", error_description: None"), std::string::npos)
        << shown;
  }
}

TEST_F(OidcClient, ServerErrorsAreRetriedAndSecretsNeverReachTheLog) {
  // Capturing starts before the client is made, and at Trace level, so that lines from
  // construction, the failed attempt and the retry are looked at too.
  base::log::ScopedCapture capture(base::log::Level::Trace);
  auto c = make();
  reply(500, "{}");
  reply(
      200,
      R"({"deviceCode":"DEVCODE-SECRET","userCode":"UC","verificationUri":"https://v.test","expiresIn":600,"interval":5})");
  auto out = run(c.start_device_authorization({.client_id = "id",
                                               .client_secret = types::SecretString("CLIENT-SECRET"),
                                               .start_url = "https://start.test"}));
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  EXPECT_EQ(out->device_code->expose_secret(), "DEVCODE-SECRET");
  EXPECT_EQ(out->expires_in, 600);
  EXPECT_EQ(script_->requests().size(), 2u);
  EXPECT_EQ(base::debug(*out).find("DEVCODE-SECRET"), std::string::npos);
  // Guards the loop below: with no captured lines its checks would not run and the test would pass
  // for nothing.
  bool logged_something = false;
  for (const auto& line : capture.sink().lines()) {
    logged_something = true;
    EXPECT_EQ(line.find("DEVCODE-SECRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("CLIENT-SECRET"), std::string::npos) << line;
  }
  EXPECT_TRUE(logged_something);
  types::CreateTokenInput in{.device_code = types::SecretString("dc"), .code = types::SecretString("code")};
  EXPECT_EQ(base::debug(in).find("\"dc\""), std::string::npos);
}

TEST_F(OidcClient, AConfigurationThatCannotMakeAClientIsAConstructionError) {
  // from_conf returns an error value when the configuration is incomplete, so no request is needed
  // to see it. Only the behavior version is missing here, as adding it further down is enough.
  auto without = Client::from_conf(Builder().region("us-east-1").build());
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().display(),
            "Invalid client configuration: A behavior major version must be set when sending a request or "
            "constructing a client. You must set it during client construction.");
  // With one, the built-in partition table (no custom file in this process) makes the client.
  auto with = Client::from_conf(
      Builder()
          .region("us-east-1")
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .build());
  EXPECT_TRUE(with.has_value()) << with.error().display();
}

TEST_F(OidcClient, TheServiceErrorHoldsEveryExceptionOfEveryOperation) {
  // Its fifteen variants in order, each displayed by its name and, when present, its message.
  const std::string_view names[] = {
      "AccessDeniedException",         "AuthorizationPendingException", "ExpiredTokenException",
      "InternalServerException",       "InvalidClientException",        "InvalidClientMetadataException",
      "InvalidGrantException",         "InvalidRedirectUriException",   "InvalidRequestException",
      "InvalidRequestRegionException", "InvalidScopeException",         "SlowDownException",
      "UnauthorizedClientException",   "UnsupportedGrantTypeException"};
  // The table has fourteen rows in alphabetical order; the generic unhandled form checked further
  // down has no row. Equal sizes are asserted first because the loop indexes both lists with i.
  ASSERT_EQ(error_meta::ERRORS.size(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(std::string(names[i]));
    EXPECT_EQ(error_meta::ERRORS[i].name, names[i]);
    // The same exception is built twice, with the message m and with none: the display is then the
    // name, a colon and m, or the bare name without a colon.
    const error_meta::Error with(*klt_client_frame::errors::exception(error_meta::ERRORS, names[i], "m"));
    EXPECT_EQ(with.display(), std::string(names[i]) + ": m");
    const error_meta::Error without(
        *klt_client_frame::errors::exception(error_meta::ERRORS, names[i], std::nullopt));
    EXPECT_EQ(without.display(), names[i]);
    EXPECT_TRUE(base::debug(with).starts_with(std::string(names[i]) + "(" + std::string(names[i]) + " {"))
        << base::debug(with);
  }
  klt_tamber_types::error::metadata::Builder meta;
  meta.code("Odd");
  EXPECT_EQ(error_meta::Error::generic(meta.build()).display(), "unhandled error (Odd)");
  EXPECT_EQ(error_meta::Error::generic({}).display(), "unhandled error");

  // An operation's error becomes the service's, as it was.
  reply(400, R"({"error":"slow_down","Message":"wait"})", {{ERRTYPE, "SlowDownException"}});
  auto tok = run(make().create_token({}));
  ASSERT_FALSE(tok.has_value());
  // Converts the operation's error into the service-wide type, which must keep its name and
  // message. The text shown is from Message; the body's error value slow_down plays no part in it.
  const error_meta::Error service(*service_error<operation::CreateToken>(tok.error()));
  EXPECT_EQ(service.display(), "SlowDownException: wait");
  EXPECT_TRUE(service.is("SlowDownException"));

  // The region exception's own members, read from its body.
  klt_tamber_runtime_api::http::Headers headers;
  headers.insert("x-blvn-errortype", "InvalidRequestRegionException");
  auto region = klt_client_frame::errors::de_json_error<error_meta::ErrorTag>(
      error_meta::ERRORS, headers,
      R"({"error":"e","error_description":"d","endpoint":"https://x.test","region":"mars-1","Message":"m"})");
  ASSERT_NE(region.exception(), nullptr);
  EXPECT_EQ(region.display(), "InvalidRequestRegionException: m");
  // Two dereferences: the first reaches the member, the second its value, so the exception must
  // have the member and the body must have filled it.
  EXPECT_EQ(**region.exception()->field("endpoint"), "https://x.test");
  EXPECT_EQ(**region.exception()->field("region"), "mars-1");
}

}  // namespace
