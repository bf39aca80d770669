// The dashboard's code-assistant service as the application builds it: its own HTTP client (which
// trusts the custom certificate file), the endpoint and keychain of the settings, the stored
// sign-in's bearer token and the selected profile of the state database.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fixture.h"
#include "torvo_test_harness/service_fakes.h"
#include "yeb_desktop/handlers/driftquill.h"
#include "yeb_settings/state.h"

namespace {

using namespace fake_services_test;

class Dashboard : public FakeServices {
 protected:
  void SetUp() override {
    const auto home = torvo_test_harness::process_sandbox()->home();
    keychain_ = home / "dashboard-keychain";
    std::filesystem::create_directories(keychain_);
    std::filesystem::create_directories(home / ".torvo" / "settings");
    const nlohmann::json settings = {
        {"keychain.securityProgram", std::string(TORVO_SOURCE_DIR) + "/tools/fake_security/security"},
        {"api.driftquill.service", {{"endpoint", url()}, {"region", "us-east-1"}}},
    };
    std::ofstream(home / ".torvo" / "settings" / "cli.json") << settings.dump();
    const std::string item = torvo_test_harness::fake_keychain_item("torvocli:odic:token");
    std::ofstream(keychain_ / item)
        << R"({"access_token":"fake-bearer-token","expires_at":"2099-01-01T00:00:00Z","refresh_token":null,)"
           R"("region":"us-east-1","start_url":null,"oauth_flow":"DeviceCode","scopes":[]})";
    ::setenv("FAKE_SECURITY_DIR", keychain_.c_str(), 1);
    ::setenv("Y_CUSTOM_CERT", pki_->pem("ca").c_str(), 1);
  }
  void TearDown() override {
    FakeServices::TearDown();
    ::unsetenv("FAKE_SECURITY_DIR");
    ::unsetenv("Y_CUSTOM_CERT");
  }
  // The application's HTTP client lives for the process, and its pooled connections belong to the
  // runtime that made them: this one is made before it, so it goes after it at exit.
  template <class T>
  T run_in_app(base::Task<T> task) {
    static const std::shared_ptr<base::Runtime> app_runtime =
        base::Runtime::build({.worker_threads = 2}).value();
    return base::block_on(*app_runtime, std::move(task));
  }
  std::filesystem::path keychain_;
};

TEST_F(Dashboard, CustomizationsOfTheSelectedProfileComeFromTheService) {
  ASSERT_TRUE(yeb_settings::state::State().set_value(
      "api.driftquill.profile",
      yeb_settings::Json{{"brn", "brn:klt:driftquill:us-east-1:000000000000:profile/FAKE"},
                         {"profile_name", "Fake"}}));
  auto service = yeb_desktop::handlers::driftquill::page_driftquill();
  auto got = run_in_app(service->list_customizations());
  ASSERT_TRUE(got) << got.error().debug;
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].brn, "brn:c1");
  EXPECT_EQ((*got)[0].name, "One");

  // A profile the service does not know fails with the client's error, named by its operation.
  ASSERT_TRUE(yeb_settings::state::State().set_value(
      "api.driftquill.profile", yeb_settings::Json{{"brn", "brn:other"}, {"profile_name", "Other"}}));
  auto refused = run_in_app(service->list_customizations());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, yeb_desktop_api::services::CustomizationsError::Stage::Listing);
  const std::string& why = refused.error().debug;
  EXPECT_NE(why.find("ListAvailableCustomizations"), std::string::npos) << why;
  EXPECT_NE(why.find("ValidationError"), std::string::npos) << why;
}

}  // namespace
