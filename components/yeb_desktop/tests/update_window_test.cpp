/*
 * Tests the pieces of the progress window that need no display. Status values become script calls
 * for the page, the page must define the functions those calls use, and without a display the
 * window's loop only logs the texts it receives until the sending side is gone.
 */
#include "yeb_desktop/setup/update_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/log.h"

namespace {

using namespace yeb_desktop::setup::update;

TEST(UpdateWindow, ProgressIsTruncatedIntoRange) {
  // Fractions are cut toward zero, so 42.9 gives 42 and -0.5 gives 0. NaN becomes 0, and values
  // beyond a 32-bit int stop at its limits; a plain cast would be undefined for them.
  const std::pair<float, const char*> cases[] = {
      {42.9f, "updateProgress(42);"},
      {99.99f, "updateProgress(99);"},
      {100.0f, "updateProgress(100);"},
      {-0.5f, "updateProgress(0);"},
      {std::nanf(""), "updateProgress(0);"},
      {std::numeric_limits<float>::infinity(), "updateProgress(2147483647);"},
      {-1e20f, "updateProgress(-2147483648);"},
  };
  for (const auto& [p, script] : cases) EXPECT_EQ(progress_script(p), script) << p;
}

TEST(UpdateWindow, TextsArriveAsJsonStringLiterals) {
  // Quotes, backslashes and newlines are escaped so the text stays one string literal, while the
  // markup passes through unchanged.
  EXPECT_EQ(message_script("Installing \"1.28\"\\ now\n</script><b>x"),
            "updateMessage(\"Installing \\\"1.28\\\"\\\\ now\\n</script><b>x\");");
  EXPECT_EQ(error_script("bad\x01"), "updateError(\"bad\\u0001\");");
  EXPECT_EQ(error_script("\xff"), "updateError(\"\xef\xbf\xbd\");");  // replaced, not thrown on
}

TEST(UpdateWindow, PageIsSelfContained) {
  const std::string page(update_page_html());
  // The page may not load styles or scripts from elsewhere, so it must carry all it needs.
  EXPECT_EQ(page.find("@import"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("src=\"http"), std::string::npos);
  // The function names must match those the script builders emit. Assigning textContent makes the
  // page show markup in a message as plain text.
  for (const char* part : {"Torvo CLI is updating", "Downloading update...", "id=\"progress-bar\"",
                           "progress-bar-container", "function updateProgress", "function updateMessage",
                           "function updateError", ".textContent = message"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

}  // namespace

namespace {

TEST(UpdateWindow, HeadlessWindowReturnsWhenTheUpdateWorkEndsWithoutExit) {
  unsetenv("DISPLAY");  // the window itself is tried on a display elsewhere
  unsetenv("WAYLAND_DISPLAY");
  // Nothing reads the channel until all three statuses are in, so its capacity must be at least
  // three or blocking_send would wait forever.
  auto [tx, rx] = base::mpsc::channel<UpdateStatus>(16);
  ASSERT_TRUE(tx.blocking_send({UpdateStatus::Kind::Message, 0, "Starting Update..."}).has_value());
  ASSERT_TRUE(tx.blocking_send({UpdateStatus::Kind::Percent, 10, ""}).has_value());
  ASSERT_TRUE(tx.blocking_send({UpdateStatus::Kind::Error, 0, "failed to update: `disk full`"}).has_value());
  { auto gone = std::move(tx); }  // the update work failed and dropped its end
  base::log::ScopedCapture capture;
  run_progress_window(std::move(rx), [] { return false; });
  // The queued statuses are still delivered after the sender is dropped; the percentage leaves no
  // line.
  EXPECT_EQ(capture.sink().lines(),
            (std::vector<std::string>{
                "INFO yeb_desktop::update: Update status text=\"Starting Update...\"",
                "INFO yeb_desktop::update: Update status text=\"failed to update: `disk full`\""}));
}

}  // namespace
