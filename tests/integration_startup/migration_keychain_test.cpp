// The former product's sign-in in the desktop's keyring, stored the way `secret-tool store` stores
// an item (service and account, no schema name): the first start copies both items to the current
// product's keys, and another program on the session then reads them there.

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.h"
#include "torvo_test_harness/private_bus.h"

// The outer test runs the fixture's test on a private session bus with a keyring; without the flag
// variable that test skips itself. On the bus, shell scripts write the former items through
// secret-tool, the desktop app runs in a sandbox up to its main loop and is stopped, and lookups
// then compare the items. The scripts inherit this process's environment, the app gets the
// sandbox's.
extern char** environ;

namespace {

using namespace startup_test;

constexpr const char* ON_BUS = "TORVO_MIGRATION_KEYCHAIN_BUS";
// The texts are compared byte for byte, so a copy that was parsed and written again, with
// 03:04:05+01:00 turned into 02:04:05Z, would fail.
const std::string FORMER_TOKEN =
    R"({"access_token":"former-access","expires_at":"2030-01-02T03:04:05+01:00","refresh_token":"former-refresh",)"
    R"("region":"eu-west-1","start_url":null,"oauth_flow":"Pkce","scopes":[]})";
const std::string FORMER_REGISTRATION =
    R"(["former-client","former-secret","2030-01-02T03:04:05Z","eu-west-1","PKCE",null])";

std::vector<std::string> this_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// The arguments go to /bin/sh, whose script calls secret-tool. Waiting here means an item is
// stored before the caller goes on; null comes back only when the shell could not be started.
std::unique_ptr<Child> secret_tool(const std::vector<std::string>& args) {
  std::string why;
  auto c = Child::start("/bin/sh", args, this_environment(), &why);
  EXPECT_TRUE(c) << why;
  if (c) {
    EXPECT_TRUE(c->wait().success()) << c->err();
  }
  return c;
}

void store_plainly(const std::string& key, const std::string& value) {
  // printf %s adds no newline, which would otherwise become part of the secret. The word sh fills
  // $0, so the value is $1 and the key $2.
  secret_tool({"-c", "printf %s \"$1\" | secret-tool store --label=former service \"$2\" account ''", "sh",
               value, key});
}

std::string lookup(const std::string& key) {
  auto c = secret_tool({"-c", "secret-tool lookup service \"$1\" account ''", "sh", key});
  return c ? c->out() : "";
}

TEST(MigrationKeychain, FormerItemsStoredWithoutASchemaMove) {
  std::string output;
  auto status = torvo_test_harness::run_on_private_bus(
      {.filter = "MigrationKeychainOnBus.*", .flag = ON_BUS, .keyring = true, .after = {}}, &output);
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << output;
  // A run whose test was skipped or not matched can also exit with success, so the count is
  // checked too.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

class MigrationKeychainOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(ON_BUS)) GTEST_SKIP() << "runs on a private bus only";
  }
};

TEST_F(MigrationKeychainOnBus, TheTokenAndTheRegistrationMoveAsTheyWere) {
  store_plainly("driftquill:odic:token", FORMER_TOKEN);
  store_plainly("driftquill:odic:device-registration", FORMER_REGISTRATION);
  Sandbox sb;
  sb.unset_env("DISPLAY");
  sb.unset_env("WAYLAND_DISPLAY");
  sb.set_env("NO_COLOR", "1");
  sb.set_env("Y_LOG_LEVEL", "info,yeb_install::migrate=debug");
  fs::create_directories(sb.home() / "Library/Application Support/belvane-y");
  std::string error;
  auto app = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"),
                          {"--no-dashboard", "--ignore-immediate-update"}, sb.env(), &error);
  ASSERT_TRUE(app) << error;
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, Ms(60'000))) << app->out() << app->err();
  EXPECT_EQ(app->stop().describe(), "exit 0");
  const std::string logs = app->out() + app->err();
  EXPECT_EQ(count(logs, "Migration completed successfully in "), 1u) << logs;
  // Copied as the texts they were, in whichever form the former product wrote them.
  EXPECT_EQ(lookup("torvocli:odic:token"), FORMER_TOKEN) << logs;
  EXPECT_EQ(lookup("torvocli:odic:device-registration"), FORMER_REGISTRATION);
  EXPECT_EQ(lookup("driftquill:odic:token"), FORMER_TOKEN);
  EXPECT_EQ(logs.find("former-access"), std::string::npos);
}

}  // namespace
