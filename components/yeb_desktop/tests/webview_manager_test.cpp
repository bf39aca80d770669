/*
 * Tests how the dashboard's start address is built from a base address, an optional page from a
 * deep link and the sign-in state.
 */
#include <gtest/gtest.h>

#include "yeb_desktop/window_manager/webview/manager.h"

namespace {

using yeb_desktop::window_manager::webview::dashboard_start_url;

TEST(DashboardStart, PathComesFromSignInAndTheDeepLink) {
  struct Case {
    const char* base;
    std::optional<std::string> page;
    bool not_signed_in;
    const char* url;
  };
  // Without a page the base stays as it is. A page replaces the base's path, so /app is dropped,
  // but the query and fragment stay and %20 is not decoded again. An empty page gives the root.
  const Case cases[] = {
      {"ycliresource://localhost", std::nullopt, false, "ycliresource://localhost"},
      {"ycliresource://localhost", "/settings", false, "ycliresource://localhost/settings"},
      // Not signed in: the dashboard opens at its root, whatever the link asked for.
      {"ycliresource://localhost", "/settings", true, "ycliresource://localhost/"},
      {"http://localhost:3000/app?dev=1#top", "/help/a%20b", false,
       "http://localhost:3000/help/a%20b?dev=1#top"},
      {"http://localhost:3000?dev=1", "/x", false, "http://localhost:3000/x?dev=1"},
      {"http://localhost:3000/app", "", false, "http://localhost:3000/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dashboard_start_url(c.base, {c.page, c.not_signed_in, true}), c.url) << c.base;
  }
}

}  // namespace
