/*
 * Runs the identity pool client against scripted replies and checks both directions of the wire:
 * the requests it builds, and how it reads credentials and errors back. A case queues a reply with
 * reply(), runs an operation with run(), then inspects the returned value or the last request kept
 * in script_; the reply has to be queued before the call that uses it. The fixture leaves the
 * client's own retries off, and the last test turns them on to show that an internal error is
 * still sent once.
 */
#include <gtest/gtest.h>

#include "klt_client_frame_testing/recording.h"
#include "klt_sdk_sagaroidentity/client.h"

namespace {

using namespace klt_sdk_sagaroidentity;
using recording::Reply;
using recording::Script;

// The using declaration keeps the base class's make overloads visible, since declaring make() here
// would hide them; the last test calls the two-argument one directly. The false passed here leaves
// out the client's own retries.
class IdentityPool : public recording::ClientTest<Client> {
 protected:
  using ClientTest::make;
  Client make() { return make(Builder().region("us-east-1"), false); }
};

TEST_F(IdentityPool, RequestsNameTheirTargetAndCarryCapitalisedKeys) {
  auto c = make();
  types::Logins logins;
  logins.emplace("idp.test", base::SecretString("tok"));
  reply(200, R"({"IdentityId":"us-east-1:abc"})");
  auto id = run(c.get_id({.account_id = "1", .identity_pool_id = "us-east-1:pool", .logins = logins}));
  ASSERT_TRUE(id.has_value()) << base::debug(id.error());
  EXPECT_EQ(id->identity_id, "us-east-1:abc");
  auto s = script_->requests().back();
  EXPECT_EQ(s.uri, "https://sagaro-identity.us-east-1.kltcloud.test/");
  EXPECT_EQ(s.body, R"({"AccountId":"1","IdentityPoolId":"us-east-1:pool","Logins":{"idp.test":"tok"}})");
  EXPECT_EQ(s.header("content-type"), "application/x-blv-json-1.1");
  EXPECT_EQ(s.header("x-blv-target"), "KLTSagaroIdentityService.GetId");
  EXPECT_FALSE(s.has("authorization"));
  // The login token goes out in the body in clear, but must not show in the input's debug text.
  EXPECT_EQ(base::debug(types::GetIdInput{.logins = logins}).find("tok"), std::string::npos);

  reply(200, "{}");
  ASSERT_TRUE(run(c.get_credentials_for_identity({.identity_id = "i", .custom_role_brn = "r"})).has_value());
  s = script_->requests().back();
  EXPECT_EQ(s.body, R"({"IdentityId":"i","CustomRoleBrn":"r"})");
  EXPECT_EQ(s.header("x-blv-target"), "KLTSagaroIdentityService.GetCredentialsForIdentity");
}

TEST_F(IdentityPool, CredentialsExpirationIsEpochSecondsWithItsFraction) {
  auto c = make();
  struct Case {
    std::string expiration;
    std::optional<klt_tamber_types::DateTime> expect;
    std::string error;
  };
  // The expiration text is pasted into the JSON as it is, so the NaN case brings its own quotes. A
  // negative fraction is held as the lower whole second plus positive nanoseconds: -1.5 is -2 s +
  // 500000000 ns. Both signs of 1e300 are refused, not clamped.
  const Case cases[] = {
      {"60", klt_tamber_types::DateTime::from_secs(60), ""},
      {"60.5", klt_tamber_types::DateTime::from_parts(60, 500000000), ""},
      {"-1.5", klt_tamber_types::DateTime::from_parts(-2, 500000000), ""},
      {"\"NaN\"", std::nullopt, "NaN is not a valid epoch"},
      {"1e300", std::nullopt, "epoch seconds out of range"},
      {"-1e300", std::nullopt, "epoch seconds out of range"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.expiration);
    reply(200, R"({"IdentityId":"i","Credentials":{"AccessKeyId":"AK","SecretKey":"SK","Expiration":)" +
                   cs.expiration + "}}");
    auto out = run(c.get_credentials_for_identity({}));
    if (cs.expect) {
      ASSERT_TRUE(out.has_value()) << base::debug(out.error());
      EXPECT_EQ(out->credentials->expiration, *cs.expect);
      EXPECT_EQ(base::debug(*out).find("SK"), std::string::npos);
    } else {
      ASSERT_FALSE(out.has_value());
      // A 200 reply that can't be read still comes back as the operation's service error, with the
      // reason somewhere along its display chain.
      const auto* e = service_error<operation::GetCredentialsForIdentity>(out.error());
      ASSERT_NE(e, nullptr);
      EXPECT_NE(base::display_chain(*e).find(cs.error), std::string::npos) << base::display_chain(*e);
    }
  }
}

TEST_F(IdentityPool, ErrorsCleanTheirCodeAndPickTheOperationsException) {
  auto c = make();
  struct Case {
    std::string type;
    std::string display;
    bool credentials;
  };
  // The code is what follows the first '#', up to any ':', so a#b#c gives b#c and svc# gives an
  // empty code, shown as (). The flag picks the operation: the pool configuration exception is
  // typed for get_credentials_for_identity, but stays unhandled, with its code, for get_id.
  const Case cases[] = {
      {"svc#ResourceNotFoundException:a#b", "ResourceNotFoundException: m", false},
      {"NotAuthorizedException", "NotAuthorizedException: m", true},
      {"a#b#c", "unhandled error (b#c)", false},
      {"svc#", "unhandled error ()", false},
      {"InvalidIdentityPoolConfigurationException",
       "unhandled error (InvalidIdentityPoolConfigurationException)", false},
      {"InvalidIdentityPoolConfigurationException", "InvalidIdentityPoolConfigurationException: m", true},
      {"LimitExceededException", "LimitExceededException: m", false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.type);
    reply(400, R"({"__type":")" + cs.type + R"(","message":"m"})");
    std::string shown;
    if (cs.credentials) {
      auto out = run(c.get_credentials_for_identity({}));
      shown = service_error<operation::GetCredentialsForIdentity>(out.error())->display();
    } else {
      auto out = run(c.get_id({}));
      shown = service_error<operation::GetId>(out.error())->display();
    }
    EXPECT_EQ(shown, cs.display);
  }
}

TEST_F(IdentityPool, NoExceptionIsRetriedAsModelled) {
  // With the client's own standard retries: an internal error is answered once, the caller gets it.
  auto c = make(Builder().region("us-east-1"), true);
  for (const auto& shape : errors::GET_ID_ERRORS) {
    SCOPED_TRACE(std::string(shape.name));
    EXPECT_FALSE(shape.retryable.has_value());
  }
  for (const auto& shape : errors::GET_CREDENTIALS_FOR_IDENTITY_ERRORS)
    EXPECT_FALSE(shape.retryable.has_value());
  // The second reply would let a retry succeed, so a resend would show both as a returned value
  // and as a second request.
  reply(400, R"({"__type":"svc#InternalErrorException","message":"inside"})");
  reply(200, R"({"IdentityId":"late"})");
  auto out = run(c.get_id({.identity_pool_id = "p"}));
  ASSERT_FALSE(out.has_value());
  const auto* e = service_error<operation::GetId>(out.error());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->is("InternalErrorException"));
  EXPECT_EQ(e->display(), "InternalErrorException: inside");
  EXPECT_EQ(script_->requests().size(), 1u);
}

}  // namespace
