/*
 * Checks that opening malformed or unhandled URLs fails with one fixed error text, and that the
 * entry point for outside callers takes a narrower set of schemes.
 */
#include "yeb_util/open.h"

#include <gtest/gtest.h>

namespace {

namespace op = yeb_util::open;

TEST(OpenUrl, InvalidTextAndUnhandledSchemesFail) {
  for (const char* url : {"not a url", "", "yebtest-nohandler-scheme://x"}) {
    auto r = op::open_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().display(), "Failed to open URL");
  }
}

TEST(OpenUrl, OutsideCallersMayOpenOnlyWebAndProductUrls) {
  // Accepted URLs go through the predicate alone, because opening them here could launch a real
  // program.
  for (const char* ok :
       {"https://example.com/a?b", "http://localhost:3000/", "torvo-cli://dashboard/x", "HTTPS://x"}) {
    EXPECT_TRUE(op::is_openable_external_url(ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                          "x-other-app://run", "/Applications/Calculator.app", "not a url"}) {
    EXPECT_FALSE(op::is_openable_external_url(bad)) << bad;
    auto r = op::open_external_url(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Failed to open URL");
  }
}

}  // namespace
