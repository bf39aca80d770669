/*
 * Pins which URLs a webview may navigate to and which pages count as trusted, two separate rules.
 * The fixture supplies a temporary HOME and clears the URL overrides, because the addresses depend
 * on process-wide environment variables. The trust test then sets DASHBOARD_URL and checks that
 * both the address and the trusted origin follow it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "yeb_desktop/protocol/webview/pages.h"

namespace {

using namespace yeb_desktop::core::webview;
using namespace yeb_desktop::protocol::webview;

struct Pages : ::testing::Test {
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    home = std::filesystem::temp_directory_path() / ("wm_pages_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    unsetenv("AUTOCOMPLETE_URL");
    unsetenv("DASHBOARD_URL");
  }
  void TearDown() override {
    // A test may have set this, and it would otherwise outlive the test in the same process.
    unsetenv("DASHBOARD_URL");
    std::filesystem::remove_all(home);
  }
  std::filesystem::path home;
};

// Port and path play no part in the localhost cases. Only the autocomplete rule accepts a
// subdomain, and it needs the dot: app.localhost passes, evillocalhost does not.
TEST_F(Pages, NavigationHostRules) {
  struct Case {
    const char* url;
    bool autocomplete;
    bool dashboard;
  };
  const Case cases[] = {
      {"ycliresource://localhost/index.html", true, true},
      {"http://localhost:3000/any/path", true, true},
      {"http://127.0.0.1:8080/", true, true},
      {"http://127.0.0.2/", false, false},
      {"http://app.localhost/", true, false},
      {"http://evillocalhost/", false, false},
      {"http://localhost.example.com/", false, false},
      {"about:blank", false, false},
      {"not a url", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(navigation_allowed(autocomplete_id(), HostRule::Autocomplete, c.url), c.autocomplete) << c.url;
    EXPECT_EQ(navigation_allowed(dashboard_id(), HostRule::Dashboard, c.url), c.dashboard) << c.url;
  }
}

TEST_F(Pages, AddressesAndTrustedOrigins) {
  EXPECT_EQ(dashboard::url(), "ycliresource://localhost");
  EXPECT_EQ(autocomplete::url(), "ycliresource://localhost");
  EXPECT_TRUE(is_trusted_page("ycliresource://localhost/index.html"));
  EXPECT_FALSE(is_trusted_page("http://localhost:3000/"));
  // No reload is needed after this, so the override is read at the time of each call. Trust
  // includes the port: 3000 passes and 3001 fails.
  setenv("DASHBOARD_URL", "http://localhost:3000", 1);
  EXPECT_EQ(dashboard::url(), "http://localhost:3000");
  EXPECT_TRUE(is_trusted_page("http://localhost:3000/settings"));
  EXPECT_FALSE(is_trusted_page("http://localhost:3001/"));
  EXPECT_FALSE(is_trusted_page("https://example.com/"));
}

}  // namespace
