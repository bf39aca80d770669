/*
 * Checks how environment variables become credentials: which variable is a fallback, which values
 * are trimmed, and which kind of error a failure gives. The first test runs rows of variable maps
 * through the provider and compares the fields of the result. The second uses the real process
 * environment to pass in bytes that are not UTF-8, so it changes process-wide state and has to
 * undo that before its assertions.
 */
#include <gtest/gtest.h>

#include "klt_config/environment/credentials.h"
#include "klt_types/os_shim_internal.h"

namespace {

using klt_config::environment::credentials::EnvironmentVariableCredentialsProvider;
using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::VarMap;

// Members default to null so that a row names just what it expects; a null `token` or `account`
// means the credentials must not carry one. A row that sets `key` must set `secret` too, since it
// is compared without a null check.
struct Expect {
  const char* key = nullptr;  // null: an error is expected
  const char* secret = nullptr;
  const char* token = nullptr;
  const char* account = nullptr;
  const char* error_source = nullptr;
};

TEST(EnvironmentCredentials, VariableMatrix) {
  struct Row {
    const char* name;
    VarMap vars;
    Expect want;
  };
  // A blank key, secret or token counts as unset. The key is otherwise kept as given, even `
  // AK\n`, while token and account are trimmed.
  const Row rows[] = {
      {"no key", {{"KLT_SECRET_ACCESS_KEY", "s"}}, {.error_source = "environment variable not set"}},
      {"blank key",
       {{"KLT_ACCESS_KEY_ID", "   "}, {"KLT_SECRET_ACCESS_KEY", "s"}},
       {.error_source = "environment variable not set"}},
      {"key kept untrimmed",
       {{"KLT_ACCESS_KEY_ID", " AK\n"}, {"KLT_SECRET_ACCESS_KEY", "s"}},
       {.key = " AK\n", .secret = "s"}},
      {"second secret variable",
       {{"KLT_ACCESS_KEY_ID", "AK"}, {"SECRET_ACCESS_KEY", "s2"}},
       {.key = "AK", .secret = "s2"}},
      {"blank first secret falls back",
       {{"KLT_ACCESS_KEY_ID", "AK"}, {"KLT_SECRET_ACCESS_KEY", " "}, {"SECRET_ACCESS_KEY", "s2"}},
       {.key = "AK", .secret = "s2"}},
      {"no secret", {{"KLT_ACCESS_KEY_ID", "AK"}}, {.error_source = "environment variable not set"}},
      {"blank token is none",
       {{"KLT_ACCESS_KEY_ID", "AK"}, {"KLT_SECRET_ACCESS_KEY", "s"}, {"KLT_SESSION_TOKEN", "  "}},
       {.key = "AK", .secret = "s"}},
      {"token and account trimmed",
       {{"KLT_ACCESS_KEY_ID", "AK"},
        {"KLT_SECRET_ACCESS_KEY", "s"},
        {"KLT_SESSION_TOKEN", " tok "},
        {"KLT_ACCOUNT_ID", " 1234 "}},
       {.key = "AK", .secret = "s", .token = "tok", .account = "1234"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = EnvironmentVariableCredentialsProvider(Env::from_map(r.vars)).credentials();
    if (!r.want.key) {
      ASSERT_FALSE(got);
      // A missing variable is "not loaded", a different kind from the unreadable value tested
      // below; the reason is in the error's source.
      EXPECT_TRUE(got.error().is_not_loaded());
      EXPECT_EQ(got.error().source()->display(), r.want.error_source);
      continue;
    }
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->access_key_id(), r.want.key);
    EXPECT_EQ(got->secret_access_key(), r.want.secret);
    EXPECT_EQ(got->session_token().has_value(), r.want.token != nullptr);
    if (r.want.token) {
      EXPECT_EQ(*got->session_token(), r.want.token);
    }
    EXPECT_EQ(got->account_id().has_value(), r.want.account != nullptr);
    if (r.want.account) {
      EXPECT_EQ(*got->account_id(), r.want.account);
    }
    EXPECT_EQ(got->provider_name(), "EnvironmentVariable");
    EXPECT_FALSE(got->expiry().has_value());
    ASSERT_EQ(got->features().size(), 1u);
  }
}

// A secret that is not UTF-8 must not end up in an error text or log line.
TEST(EnvironmentCredentials, NonUnicodeSecretNeverInTheError) {
  ASSERT_EQ(setenv("KLT_ACCESS_KEY_ID", "AK", 1), 0);
  ASSERT_EQ(setenv("KLT_SECRET_ACCESS_KEY", "", 1), 0);
  // `\xff` and `\xfe` cannot occur in UTF-8. `T` is not a hex digit, so the second escape ends
  // before it.
  ASSERT_EQ(setenv("SECRET_ACCESS_KEY", "secr\xff\xfeT", 1), 0);
  auto got = EnvironmentVariableCredentialsProvider(Env::real()).credentials();
  // Cleared before the assertions, because a failing `ASSERT_FALSE` returns at once and would
  // leave the variables set for later tests in the process.
  unsetenv("KLT_ACCESS_KEY_ID");
  unsetenv("KLT_SECRET_ACCESS_KEY");
  unsetenv("SECRET_ACCESS_KEY");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), klt_credential_types::provider::error::CredentialsError::Kind::Unhandled);
  // Searches the display chain and the debug form together, since a value could show up in either.
  // Lower-case `secr` cannot match the variable name `SECRET_ACCESS_KEY`, which must still appear
  // so that the error stays useful.
  std::string all = base::display_chain(got.error()) + base::debug(got.error());
  EXPECT_EQ(all.find("secr"), std::string::npos) << all;
  EXPECT_NE(all.find("SECRET_ACCESS_KEY"), std::string::npos) << all;
}

}  // namespace
