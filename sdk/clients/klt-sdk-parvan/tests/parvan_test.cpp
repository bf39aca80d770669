#include <gtest/gtest.h>

#include "klt_client_frame_testing/recording.h"
#include "klt_credential_types/credentials.h"
#include "klt_sdk_parvan/client.h"

namespace {

using namespace klt_sdk_parvan;
using recording::Reply;
using recording::Script;
namespace api = klt_tamber_runtime_api::client;

struct StaticKeys : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("StaticKeys"); }
  api::identity::IdentityFuture resolve_identity(
      const api::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(klt_credential_types::into_identity(
        klt_credential_types::Credentials("AKIDTEST", "secret/key", std::nullopt, std::nullopt, "test")));
  }
};

const std::string ROLE_XML =
    "\xEF\xBB\xBF<p:AssumeRoleResponse xmlns:p=\"urn:x\"><p:AssumeRoleResult>"
    "<SourceIdentity>me</SourceIdentity><Extra><Deep><Deeper/></Deep></Extra>"
    "<AssumedRoleUser><Brn>brn:role/x</Brn><AssumedRoleId>ARO:s</AssumedRoleId></AssumedRoleUser>"
    "<Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>SK</SecretAccessKey>"
    "<SessionToken>ST</SessionToken><Expiration>2024-01-01T02:00:00+02:00</Expiration></Credentials>"
    "<PackedPolicySize>+6</PackedPolicySize></p:AssumeRoleResult>"
    "<ResponseMetadata><RequestId>body-id</RequestId></ResponseMetadata></p:AssumeRoleResponse>";

class ParvanClient : public recording::ClientTest<Client> {
 protected:
  using ClientTest::make;
  Client make() {
    return make(Builder()
                    .region("eu-west-1")
                    .credentials_provider(api::identity::SharedIdentityResolver::new_(StaticKeys{})));
  }
};

TEST_F(ParvanClient, FormBodiesEncodeOnlyUnreservedBytes) {
  auto c = make();
  struct Case {
    types::AssumeRoleInput in;
    std::string body;
  };
  const Case cases[] = {
      {{.role_brn = "r1",
        .role_session_name = "my session",
        .duration_seconds = 900,
        .tags = std::vector<types::Tag>{{"k", "v"}}},
       "Action=AssumeRole&Version=2011-06-15&RoleBrn=r1&RoleSessionName=my%20session&DurationSeconds=900"
       "&Tags.member.1.Key=k&Tags.member.1.Value=v"},
      {{.role_brn = "a b+c/\xC3\xA9"}, "Action=AssumeRole&Version=2011-06-15&RoleBrn=a%20b%2Bc%2F%C3%A9"},
      {{.policy_brns = std::vector<types::PolicyDescriptorType>{{}, {"p"}}},
       "Action=AssumeRole&Version=2011-06-15&PolicyBrns.member.2.brn=p"},
      {{.transitive_tag_keys = std::vector<std::string>{}},
       "Action=AssumeRole&Version=2011-06-15&TransitiveTagKeys="},
      {{.duration_seconds = -1, .provided_contexts = std::vector<types::ProvidedContext>{{"pb", "x=y"}}},
       "Action=AssumeRole&Version=2011-06-15&DurationSeconds=-1&ProvidedContexts.member.1.ProviderBrn=pb"
       "&ProvidedContexts.member.1.ContextAssertion=x%3Dy"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    reply(200, ROLE_XML);
    auto out = run(c.assume_role(cs.in));
    ASSERT_TRUE(out.has_value()) << base::debug(out.error());
    const auto s = script_->requests().back();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.uri, "https://parvan.eu-west-1.kltcloud.test/");
    EXPECT_EQ(s.body, cs.body);
    EXPECT_EQ(s.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(s.header("content-length"), std::to_string(cs.body.size()));
    // Signed for this region and service.
    EXPECT_NE(s.header("authorization").find("Credential=AKIDTEST/"), std::string::npos);
    EXPECT_NE(s.header("authorization").find("/eu-west-1/parvan/klt4_request"), std::string::npos)
        << s.header("authorization");
  }
  reply(200,
        "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Provider>idp</Provider>"
        "<Audience>aud</Audience><SubjectFromWebIdentityToken>sub</SubjectFromWebIdentityToken>"
        "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>");
  auto web = run(c.assume_role_with_web_identity(
      {.role_brn = "r", .role_session_name = "s", .web_identity_token = types::SecretString("jwt.tok")}));
  ASSERT_TRUE(web.has_value()) << base::debug(web.error());
  EXPECT_EQ(web->provider, "idp");
  EXPECT_EQ(web->subject_from_web_identity_token, "sub");
  const auto s = script_->requests().back();
  EXPECT_EQ(s.body,
            "Action=AssumeRoleWithWebIdentity&Version=2011-06-15&RoleBrn=r&RoleSessionName=s&"
            "WebIdentityToken=jwt.tok");
  EXPECT_FALSE(s.has("authorization"));
}

TEST_F(ParvanClient, ResultDocumentsAreReadLeniently) {
  auto c = make();
  reply(200, ROLE_XML, {{"x-blvn-requestid", "hdr-id"}});
  auto out = run(c.assume_role({}));
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  ASSERT_TRUE(out->credentials);
  EXPECT_EQ(out->credentials->access_key_id, "AK");
  EXPECT_EQ(out->credentials->secret_access_key.expose_secret(), "SK");
  EXPECT_EQ(out->credentials->expiration, klt_tamber_types::DateTime::from_secs(1704067200));
  EXPECT_EQ(out->assumed_role_user->brn, "brn:role/x");
  EXPECT_EQ(out->packed_policy_size, 6);
  EXPECT_EQ(out->source_identity, "me");
  EXPECT_EQ(out->request_id, "hdr-id");
  EXPECT_EQ(base::debug(*out).find("SK"), std::string::npos);

  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"", "no root element"},
      {"not xml", "no root element"},
      {"<Other/>", "invalid root, expected AssumeRoleResponse got "},
      {"<AssumeRoleResponse></AssumeRoleResponse>", "expected AssumeRoleResult tag"},
      {"<AssumeRoleResponse><X/></AssumeRoleResponse>", "invalid result, expected AssumeRoleResult got "},
      {"<AssumeRoleResponse><AssumeRoleResult><PackedPolicySize>2147483648</PackedPolicySize></"
       "AssumeRoleResult>"
       "</AssumeRoleResponse>",
       "expected (integer: `com.belvaneklt.parvan#nonNegativeIntegerType`)"},
      {"<AssumeRoleResponse><AssumeRoleResult><PackedPolicySize>6.0</PackedPolicySize></AssumeRoleResult>"
       "</AssumeRoleResponse>",
       "expected (integer: `com.belvaneklt.parvan#nonNegativeIntegerType`)"},
      {"<AssumeRoleResponse><AssumeRoleResult><PackedPolicySize>+-5</PackedPolicySize></AssumeRoleResult>"
       "</AssumeRoleResponse>",
       "expected (integer: `com.belvaneklt.parvan#nonNegativeIntegerType`)"},
      {"<AssumeRoleResponse><AssumeRoleResult><Credentials><Expiration>2024-01-01</Expiration></Credentials>"
       "</AssumeRoleResult></AssumeRoleResponse>",
       "expected (timestamp: `com.belvaneklt.parvan#dateType`)"},
      {"<AssumeRoleResponse>" + std::string(100000, 'x') + "<" + std::string(200000, '<'),
       "expected AssumeRoleResult tag"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body.substr(0, 60));
    reply(200, cs.body);
    auto bad = run(c.assume_role({}));
    ASSERT_FALSE(bad.has_value());
    const auto* e = service_error<operation::AssumeRole>(bad.error());
    ASSERT_NE(e, nullptr) << base::debug(bad.error());
    EXPECT_EQ(e->display(), "unhandled error");
    EXPECT_NE(base::display_chain(*e).find(cs.message), std::string::npos) << base::display_chain(*e);
  }
  // Missing credential members are empty and the expiry is the epoch; the chain judges them.
  reply(200, "<AssumeRoleResponse><AssumeRoleResult><Credentials/></AssumeRoleResult></AssumeRoleResponse>");
  auto empty = run(c.assume_role({}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->credentials->access_key_id, "");
  EXPECT_EQ(empty->credentials->expiration, klt_tamber_types::DateTime::from_secs(0));
}

TEST_F(ParvanClient, ErrorDocumentsSelectTheExceptionByCode) {
  auto c = make();
  const auto doc = [](std::string code, std::string inner) {
    return "<ErrorResponse><Error><Code>" + code + "</Code>" + inner + "</Error></ErrorResponse>";
  };
  struct Case {
    std::string body;
    std::string display;
    bool web;
  };
  const Case cases[] = {
      {doc("MalformedPolicyDocument", "<Message>bad</Message>"), "MalformedPolicyDocumentException: bad",
       false},
      {doc("ExpiredTokenException", "<message>own</message><Message>meta</Message>"),
       "ExpiredTokenException: own", false},
      {doc("IDPCommunicationError", ""), "unhandled error (IDPCommunicationError)", false},
      {doc("IDPRejectedClaim", "<Message>no</Message>"),
       "IdpRejectedClaimException [IDPRejectedClaimException]: no", true},
      {doc("InvalidIdentityToken", ""), "InvalidIdentityTokenException", true},
      {"<Wrapper><Error><Code>RegionDisabledException</Code></Error></Wrapper>", "unhandled error", false},
      {"<ErrorResponse><Message>m</Message></ErrorResponse>", "unhandled error", false},
      {doc("", ""), "unhandled error ()", false},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.body);
    reply(400, cs.body, {{"x-blvn-requestid", "r1"}});
    std::string shown;
    if (cs.web) {
      auto out = run(c.assume_role_with_web_identity({}));
      shown = service_error<operation::AssumeRoleWithWebIdentity>(out.error())->display();
    } else {
      auto out = run(c.assume_role({}));
      shown = service_error<operation::AssumeRole>(out.error())->display();
    }
    EXPECT_EQ(shown, cs.display);
  }
  // The identity provider's communication error is retried as a server error.
  reply(400, doc("IDPCommunicationError", ""));
  reply(200,
        "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult/></"
        "AssumeRoleWithWebIdentityResponse>");
  const size_t before = script_->requests().size();
  auto retried = run(c.assume_role_with_web_identity({}));
  EXPECT_TRUE(retried.has_value());
  EXPECT_EQ(script_->requests().size(), before + 2);
}

}  // namespace
