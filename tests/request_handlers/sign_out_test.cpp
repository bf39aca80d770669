// Sign-out over the stores this process really uses: the keychain through the keychain tool the
// settings name (the fake one, keeping its items in the sandbox), the state database in the sandbox.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/async/runtime.h"
#include "yeb_desktop/handlers/user.h"
#include "yeb_settings/sqlite.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop::handlers;

class SignOut : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path home = std::getenv("HOME");
    keychain_ = home / "sign-out-keychain";
    fs::create_directories(keychain_);
    fs::create_directories(home / ".torvo" / "settings");
    std::ofstream(home / ".torvo" / "settings" / "cli.json")
        << R"({"keychain.securityProgram": ")" << TORVO_SOURCE_DIR << "/tools/fake_security/security\"}";
    ::setenv("FAKE_SECURITY_DIR", keychain_.c_str(), 1);
    ::unsetenv("FAKE_SECURITY_FAIL");
    db_ = yeb_settings::sqlite::database().value();
    for (auto key : user::SIGN_IN_KEYS) ASSERT_TRUE(db_->set_auth_value(key, "old copy"));
    ASSERT_TRUE(db_->set_state_value(user::PROFILE_KEY, yeb_settings::Json("profile")));
  }
  void TearDown() override {
    ::unsetenv("FAKE_SECURITY_FAIL");
    fs::remove_all(keychain_);
  }

  std::vector<user::SignOutFailure> sign_out() {
    static const auto deps = user::SignOutDeps::process_defaults();
    return base::block_on(*rt_, user::sign_out(deps));
  }
  void expect_all_rows_gone() {
    for (auto key : user::SIGN_IN_KEYS) EXPECT_EQ(db_->get_auth_value(key).value(), std::nullopt) << key;
    EXPECT_EQ(db_->get_value(yeb_settings::sqlite::Table::state, user::PROFILE_KEY).value(), std::nullopt);
  }

  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build().value();
  fs::path keychain_;
  std::optional<yeb_settings::sqlite::Db> db_;
};

TEST_F(SignOut, RemovesWhatIsStoredAndKeysThatHoldNothingAreNoFailure) {
  // The fake names each item by its service name in hex.
  std::string item;
  for (unsigned char c : std::string("torvocli:social:token")) {
    static const char* digits = "0123456789abcdef";
    item += digits[c >> 4];
    item += digits[c & 15];
  }
  std::ofstream(keychain_ / item) << "{}";
  EXPECT_EQ(user::describe(sign_out()), "");
  EXPECT_FALSE(fs::exists(keychain_ / item));
  expect_all_rows_gone();
}

TEST_F(SignOut, AKeychainThatRefusesIsReportedForEveryKeyAndTheRestStillRuns) {
  ::setenv("FAKE_SECURITY_FAIL", "security: keychain locked", 1);
  const auto failures = sign_out();
  ASSERT_EQ(failures.size(), 4u) << user::describe(failures);
  for (std::size_t i = 0; i < failures.size(); ++i) {
    EXPECT_EQ(failures[i].key, user::SIGN_IN_KEYS[i]);
    EXPECT_EQ(failures[i].error, "Security error: security: keychain locked\n");
  }
  expect_all_rows_gone();
}

}  // namespace
