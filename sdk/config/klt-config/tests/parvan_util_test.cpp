#include <gtest/gtest.h>

#include "klt_config/parvan/util.h"

namespace {

using klt_config::parvan::util::default_session_name;
using klt_config::parvan::util::into_credentials;
using klt_sdk_parvan::types::AssumedRoleUser;

klt_sdk_parvan::types::Credentials block(int64_t expires = 1700000000) {
  klt_sdk_parvan::types::Credentials c;
  c.access_key_id = "AK";
  c.secret_access_key = base::SecretString(std::string("SK"));
  c.session_token = base::SecretString(std::string("ST"));
  c.expiration = klt_tamber_types::DateTime::from_parts(expires, 5);
  return c;
}

TEST(ParvanUtil, AccountIdFromTheAssumedRoleBrn) {
  struct Row {
    const char* brn;
    std::optional<std::string> account;  // nullopt: the BRN is refused
  };
  const Row rows[] = {
      {"a:b:c:d:42:role/x", "42"}, {"a:b:c:d:e:f:g", "e"},    {"a:b:c:d::role/x", ""}, {"a:b:c:d:e:", "e"},
      {"a:b:c:d:e", std::nullopt}, {"a:b:c:d", std::nullopt}, {"", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.brn);
    auto c = into_credentials(block(), AssumedRoleUser{"id", r.brn}, "AssumeRoleProvider");
    if (!r.account) {
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().kind(), klt_credential_types::provider::error::CredentialsError::Kind::Unhandled);
      EXPECT_EQ(c.error().source()->display(), "BRN must have 6 components delimited by `:`");
      continue;
    }
    ASSERT_TRUE(c) << base::display_chain(c.error());
    EXPECT_EQ(c->account_id(), r.account);
  }
}

TEST(ParvanUtil, CredentialsFromTheAnswer) {
  auto c = into_credentials(block(), std::nullopt, "WebIdentityToken");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->access_key_id(), "AK");
  EXPECT_EQ(c->secret_access_key(), "SK");
  EXPECT_EQ(c->session_token(), "ST");
  EXPECT_EQ(c->expiry(), base::SystemTime::from_unix(1700000000, 5));
  EXPECT_EQ(c->provider_name(), "WebIdentityToken");
  EXPECT_EQ(c->account_id(), std::nullopt);

  auto pre_epoch = into_credentials(block(-10), std::nullopt, "WebIdentityToken");
  ASSERT_TRUE(pre_epoch);
  EXPECT_EQ(pre_epoch->expiry(), base::SystemTime::from_unix(-10, 5));

  for (auto user :
       {std::optional<AssumedRoleUser>(), std::optional<AssumedRoleUser>(AssumedRoleUser{"i", "x"})}) {
    auto missing = into_credentials(std::nullopt, user, "AssumeRoleProvider");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(),
              klt_credential_types::provider::error::CredentialsError::Kind::Unhandled);
    EXPECT_EQ(missing.error().source()->display(), "PARVAN credentials must be defined");
  }
}

TEST(ParvanUtil, DefaultSessionNameCountsWholeMilliseconds) {
  struct Row {
    int64_t secs;
    uint32_t nanos;
    const char* expected;
  };
  const Row rows[] = {
      {0, 0, "web-identity-token-0"},
      {0, 999'000, "web-identity-token-0"},
      {0, 1'000'000, "web-identity-token-1"},
      {1, 500'000'000, "web-identity-token-1500"},
      {1700000000, 123'999'999, "web-identity-token-1700000000123"},
      {INT64_MAX, 999'999'999, "web-identity-token-9223372036854775807999"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(default_session_name("web-identity-token", *base::SystemTime::from_unix(r.secs, r.nanos)),
              r.expected);
  }
}

}  // namespace
