/*
 * Checks the portal client's get_role_credentials from input validation to the typed result.
 * Replies are queued first, run() drives the call, and script_ keeps what was sent, so a test can
 * compare the request with the input or prove that nothing left the client. Role and account
 * travel in the query and the access token in a header of its own, with no authorization header.
 * The second test covers how bodies and error codes are read, and that throttling is retried.
 */
#include <gtest/gtest.h>

#include "klt_client_frame_testing/recording.h"
#include "klt_sdk_sso/client.h"

namespace {

using namespace klt_sdk_sso;
using recording::Reply;
using recording::Script;

class SsoPortal : public recording::ClientTest<Client> {
 protected:
  using ClientTest::make;
  Client make() { return make(Builder().region("us-east-1")); }
};

TEST_F(SsoPortal, GetRoleCredentialsSendsTheQueryAndTheTokenHeader) {
  auto c = make();
  // The expiration is written as 1.7e12 yet must land in an integer as 1700000000000, and the
  // unknown member x has to be skipped whole.
  reply(
      200,
      R"({"roleCredentials":{"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST","expiration":1.7e12,"x":[{}]}})");
  auto out = run(c.get_role_credentials(
      {.role_name = "Read Only/x", .account_id = "123", .access_token = base::SecretString("tok")}));
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  EXPECT_EQ(out->role_credentials->expiration, 1700000000000);
  EXPECT_EQ(out->role_credentials->secret_access_key->expose_secret(), "SK");
  EXPECT_EQ(base::debug(*out).find("SK"), std::string::npos);
  const auto s = script_->requests().back();
  EXPECT_EQ(s.method, "GET");
  // Values are percent-encoded for the query: in "Read Only/x" the space becomes %20 and the slash
  // %2F.
  EXPECT_EQ(s.uri,
            "https://portal.sso.us-east-1.kltcloud.test/federation/"
            "credentials?role_name=Read%20Only%2Fx&account_id=123");
  EXPECT_EQ(s.header("x-blv-sso_bearer_token"), "tok");
  EXPECT_FALSE(s.has("authorization"));

  // A tab is a header value's own byte: a token holding one is sent as it is.
  reply(200, "{}");
  ASSERT_TRUE(run(c.get_role_credentials(
                      {.role_name = "r", .account_id = "1", .access_token = base::SecretString("a\tb")}))
                  .has_value());
  EXPECT_EQ(script_->requests().back().header("x-blv-sso_bearer_token"), "a\tb");

  struct Bad {
    types::GetRoleCredentialsInput in;
    std::string message;
  };
  // An empty role name is refused like an unset one. Newline and DEL (0x7f) can't stand in a
  // header value, unlike the tab above, and the message must report the token redacted.
  const Bad bad[] = {
      {{.role_name = "", .account_id = "1"}, "role_name was missing: cannot be empty or unset"},
      {{.role_name = "r"}, "account_id was missing: cannot be empty or unset"},
      {{.role_name = "r", .account_id = "1", .access_token = base::SecretString("a\nb")},
       "invalid field in input: access_token (details: `*** Sensitive Data Redacted ***` cannot be used as a "
       "header value: failed to parse header value)"},
      {{.role_name = "r", .account_id = "1", .access_token = base::SecretString("a\x7f")},
       "`*** Sensitive Data Redacted ***` cannot be used as a header value"},
  };
  const size_t sent = script_->requests().size();
  for (const auto& b : bad) {
    SCOPED_TRACE(b.message);
    auto e = run(c.get_role_credentials(b.in));
    ASSERT_FALSE(e.has_value());
    EXPECT_NE(base::display_chain(e.error()).find(b.message), std::string::npos)
        << base::display_chain(e.error());
  }
  // The count has not moved, so the inputs above were refused before any request was recorded.
  EXPECT_EQ(script_->requests().size(), sent);
}

TEST_F(SsoPortal, ReadersAndErrors) {
  auto c = make();
  const types::GetRoleCredentialsInput in{.role_name = "r", .account_id = "1"};
  struct Case {
    uint16_t status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string outcome;
  };
  // The number must be whole and fit a signed 64-bit integer: 9223372036854775808 is 2^63, one too
  // many. A null roleCredentials is no error, it leaves the member unset. The error's name comes
  // from the header or from __type after its '#', and its text from message or Message.
  const Case cases[] = {
      {200, R"({"roleCredentials":null})", {}, "ok none"},
      {200, R"({"roleCredentials":{"expiration":-5}})", {}, "ok -5"},
      {200, R"({"roleCredentials":{"expiration":1.5}})", {}, "invalid number"},
      {200, R"({"roleCredentials":{"expiration":9223372036854775808}})", {}, "invalid number"},
      {200, R"({"roleCredentials":5})", {}, "expected start object or null"},
      {401,
       R"({"message":"no"})",
       {{"x-blvn-errortype", "UnauthorizedException"}},
       "UnauthorizedException: no"},
      {404,
       R"({"__type":"x#ResourceNotFoundException","Message":"gone"})",
       {},
       "ResourceNotFoundException: gone"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    reply(cs.status, cs.body, cs.headers);
    auto out = run(c.get_role_credentials(in));
    std::string got;
    if (out) {
      got = out->role_credentials ? "ok " + std::to_string(out->role_credentials->expiration) : "ok none";
    } else {
      got = base::display_chain(*service_error<operation::GetRoleCredentials>(out.error()));
    }
    EXPECT_NE(got.find(cs.outcome), std::string::npos) << got;
  }
  // Throttling by code is retried.
  reply(429, "{}", {{"x-blvn-errortype", "TooManyRequestsException"}});
  reply(200, "{}");
  // Both replies are queued but nothing has been sent for them yet, so before + 2 means the
  // throttled attempt and the one that followed it.
  const size_t before = script_->requests().size();
  EXPECT_TRUE(run(c.get_role_credentials(in)).has_value());
  EXPECT_EQ(script_->requests().size(), before + 2);
}

}  // namespace
