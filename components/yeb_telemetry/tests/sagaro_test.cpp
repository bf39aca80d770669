#include "yeb_telemetry/sagaro.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "klt_client_frame_testing/recording.h"

namespace {

using namespace yeb_telemetry::sagaro;

class MemoryStore final : public CredentialStore {
 public:
  std::optional<std::string> value;
  bool fail_reads = false;
  base::Task<base::Result<std::optional<std::string>, base::BoxError>> get(std::string) const override {
    if (fail_reads) co_return base::err(base::BoxError(base::StringError("locked")));
    co_return value;
  }
  base::Task<base::Result<void, base::BoxError>> set(std::string key, std::string v) const override {
    EXPECT_EQ(key, CREDENTIALS_KEY);
    const_cast<MemoryStore*>(this)->value = std::move(v);
    co_return base::Result<void, base::BoxError>();
  }
};

constexpr std::string_view FETCHED =
    R"({"IdentityId":"us-east-1:id","Credentials":{"AccessKeyId":"ASIAPOOL","SecretKey":"pool-secret","SessionToken":"pool-session","Expiration":1900000000.5}})";
constexpr std::string_view FETCHED_RECORD =
    R"({"access_key_id":"ASIAPOOL","secret_key":"pool-secret","session_token":"pool-session","expiration":"2030-03-17T17:46:40.5Z"})";

class Sagaro : public ::testing::Test {
 protected:
  base::Result<klt_credential_types::Credentials, ProviderError> get() {
    IdentityPoolAccess access{"https://pool.test", recording::client(script_), std::nullopt};
    return base::block_on(*rt_, get_sagaro_credentials(prod_stage(), store_, access));
  }
  void reply(uint16_t status, std::string_view body) {
    std::lock_guard lk(script_->mu);
    script_->replies.push_back(recording::Reply{status, std::string(body), {}});
  }
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::shared_ptr<recording::Script> script_ = std::make_shared<recording::Script>();
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 1}).value();
};

TEST_F(Sagaro, StoredRecordIsUsedUntilItExpiresThenFetchedAndStored) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool fails_read;
    bool fetches;
    std::string key_id;
    bool has_expiry;
  };
  const Case cases[] = {
      {"valid",
       R"({"access_key_id":"AK","secret_key":"SK","session_token":"ST","expiration":"2099-01-01T00:00:00Z"})",
       false, false, "AK", true},
      {"no expiration", R"({"secret_key":"SK","access_key_id":"AK","other":1})", false, false, "AK", false},
      {"offset expiration",
       R"({"access_key_id":"AK","secret_key":"SK","expiration":"2000-01-01T00:00:00+00:00"})", false, false,
       "AK", false},
      {"expired", R"({"access_key_id":"AK","secret_key":"SK","expiration":"2000-01-01T00:00:00Z"})", false,
       true, "ASIAPOOL", true},
      {"null secret", R"({"access_key_id":"AK","secret_key":null})", false, true, "ASIAPOOL", true},
      {"nothing stored", std::nullopt, false, true, "ASIAPOOL", true},
      {"store unreadable", std::nullopt, true, true, "ASIAPOOL", true},
      // An entry that cannot be read is replaced, so telemetry does not stay broken.
      {"not json", "{nope", false, true, "ASIAPOOL", true},
      {"repeated member", R"({"access_key_id":"AK","secret_key":"a","secret_key":"b"})", false, true,
       "ASIAPOOL", true},
  };
  for (const auto& tc : cases) {
    store_ = std::make_shared<MemoryStore>();
    store_->value = tc.stored;
    store_->fail_reads = tc.fails_read;
    script_ = std::make_shared<recording::Script>();
    reply(200, R"({"IdentityId":"us-east-1:id"})");
    reply(200, FETCHED);
    auto c = get();
    ASSERT_TRUE(c.has_value()) << tc.name << " " << base::display_chain(c.error());
    EXPECT_EQ(c->access_key_id(), tc.key_id) << tc.name;
    EXPECT_EQ(c->expiry().has_value(), tc.has_expiry) << tc.name;
    EXPECT_EQ(c->provider_name(), "") << tc.name;
    EXPECT_EQ(script_->requests().size(), tc.fetches ? 2u : 0u) << tc.name;
    if (tc.fetches) {
      EXPECT_EQ(store_->value, std::string(FETCHED_RECORD)) << tc.name;
      auto seen = script_->requests();
      EXPECT_EQ(seen[0].body, R"({"IdentityPoolId":"us-east-1:5b7e3a9c-1d2f-4e6b-8a0c-7c9e2b4d6f13"})");
      EXPECT_EQ(seen[1].body, R"({"IdentityId":"us-east-1:id"})");
      EXPECT_FALSE(seen[1].has("authorization"));
    } else {
      EXPECT_EQ(store_->value, tc.stored) << tc.name;
    }
  }
}

TEST_F(Sagaro, IncompleteAnswersFailAfterStoringTheRecord) {
  struct Case {
    std::string id_body, creds_body, error;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"{}", "", "no identity_id from get_id", std::nullopt},
      {R"({"IdentityId":"i"})", R"({"IdentityId":"i"})", "no credentials from get_credentials_for_identity",
       std::nullopt},
      {R"({"IdentityId":"i"})", R"({"Credentials":{"SecretKey":"s"}})", "access key id not found",
       R"({"access_key_id":null,"secret_key":"s","session_token":null,"expiration":null})"},
      {R"({"IdentityId":"i"})", R"({"Credentials":{"AccessKeyId":"a"}})", "secret access key not found",
       R"({"access_key_id":"a","secret_key":null,"session_token":null,"expiration":null})"},
  };
  for (const auto& tc : cases) {
    store_ = std::make_shared<MemoryStore>();
    script_ = std::make_shared<recording::Script>();
    reply(200, tc.id_body);
    reply(200, tc.creds_body);
    auto c = get();
    ASSERT_FALSE(c.has_value()) << tc.error;
    EXPECT_EQ(c.error().display(), "an error occurred while loading credentials");
    ASSERT_NE(c.error().source(), nullptr);
    EXPECT_EQ(c.error().source()->display(), tc.error);
    EXPECT_EQ(store_->value, tc.stored) << tc.error;
  }
}

}  // namespace
