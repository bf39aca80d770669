/*
 * Checks the parser for JSON credentials documents, which gives an error, credentials, or a
 * service error carried by the document itself. The tests cover inputs that fail to parse, a valid
 * document with unusual keys, and how `Code` picks between the two successful forms.
 */
#include "klt_config/json_credentials.h"

#include <gtest/gtest.h>

namespace {

using klt_config::json_credentials::DocumentCredentials;
using klt_config::json_credentials::DocumentServiceError;
using klt_config::json_credentials::parse_json_credentials;

TEST(JsonCredentials, ErrorTable) {
  struct Row {
    std::string input;
    std::string error;
  };
  const std::string start = "invalid JSON in response: expected a JSON document starting with `{`";
  // Trailing blanks are fine, but a second value is not, and that check comes before the one for
  // missing fields: `{}{}` reports extra tokens although it has no fields either. `Expiration`
  // must end in a capital `Z`, so both `+00:00` and `z` are refused.
  const Row rows[] = {
      {"", start},
      {"   ", start},
      {"[]", start},
      {"{}  ", "Expected field `AccessKeyId` in response but it was missing"},
      {"{}{}", "found more JSON tokens after completing parsing"},
      {"{} x", "found more JSON tokens after completing parsing"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"2030-01-01T00:00:00Z"})",
       "Expected field `Token` in response but it was missing"},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-01T00:00:00+00:00"})",
       "Invalid field in response: `Expiration`. "},
      {R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-01T00:00:00z"})",
       "Invalid field in response: `Expiration`. "},
      {R"({"AccessKeyId":)", "invalid JSON in response: "},
      {R"({"AccessKeyId":"a")", "expected object key, found: None"},
      {R"({"AccessKeyId":"\q"})", "invalid JSON in response: "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    auto got = parse_json_credentials(r.input);
    ASSERT_FALSE(got);
    // Compares just as many characters as the row gives, so a row can stop before the parser's
    // detailed reason.
    EXPECT_EQ(got.error().display().substr(0, r.error.size()), r.error);
  }
}

TEST(JsonCredentials, ReadsCredentialsWhateverTheKeyCase) {
  // Keys match in any case and the last duplicate wins, so `B` replaces `A`. A numeric `Code` does
  // not make this a service error, unknown nested values are skipped, and the date accepts a small
  // `t` and a fraction.
  auto got = parse_json_credentials(
      R"({"Code":7,"accesskeyid":"A","ACCESSKEYID":"B","SECRETACCESSKEY":"S","token":"T",)"
      R"("nested":{"a":[1,{"b":[[[]]]}]},"expiration":"2030-01-01t00:00:00.5Z","AccountId":"123"})");
  ASSERT_TRUE(got) << got.error().display();
  const auto* c = std::get_if<DocumentCredentials>(&*got);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->access_key_id, "B");
  EXPECT_EQ(c->secret_access_key.expose_secret(), "S");
  EXPECT_EQ(c->session_token.expose_secret(), "T");
  EXPECT_EQ(c->account_id, std::optional<std::string>("123"));
  // 1893456000 is 2030-01-01 00:00:00 UTC in seconds; `as_secs` leaves out the half second.
  EXPECT_EQ(c->expiration.since_epoch()->as_secs(), 1893456000u);
}

TEST(JsonCredentials, ServiceErrorsAndSuccessCode) {
  // A service error is a successful parse, so callers must look at which alternative they got.
  // Without a `Message` the text is "no message".
  auto only_code = parse_json_credentials(R"({"Code":"AssumeRoleUnauthorizedAccess"})");
  ASSERT_TRUE(only_code);
  const auto* e = std::get_if<DocumentServiceError>(&*only_code);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, "AssumeRoleUnauthorizedAccess");
  EXPECT_EQ(e->message, "no message");

  // Unlike the keys, the value of `Code` is case-sensitive: `success` is taken as an error code.
  auto lower = parse_json_credentials(R"({"Code":"success","Message":"m"})");
  ASSERT_TRUE(lower);
  ASSERT_NE(std::get_if<DocumentServiceError>(&*lower), nullptr);

  auto escaped = parse_json_credentials(
      R"({"Code":"Succ\u0065ss","AccessKeyId":"a","SecretAccessKey":"s","Token":"t","Expiration":"2030-01-01T00:00:00Z"})");
  ASSERT_TRUE(escaped);
  EXPECT_NE(std::get_if<DocumentCredentials>(&*escaped), nullptr);
}

}  // namespace
