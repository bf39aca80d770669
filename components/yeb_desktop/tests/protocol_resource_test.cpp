/*
 * Checks how the ycliresource scheme turns a URI into a file, a content type and a status. The
 * fixture builds a real folder tree in the temp directory, with symbolic links in it, and get()
 * runs the handler coroutine to its end on the fixture's runtime. Later tests change the tree
 * after SetUp and before they ask, so they depend on the handler reading the disk at request time.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "yeb_desktop/protocol/resource.h"
#include "yeb_desktop/protocol/spec.h"

namespace {

using namespace yeb_desktop;
namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class ResourceScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("resource-scheme-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const fs::path dash = root_ / "dashboard";
    write(dash / "index.html", "<html>dashboard</html>");
    write(dash / "app.js", "let a = 1;");
    write(dash / "APP.JS", "let a = 1;");
    write(dash / "font.woff2", "wOF2....");
    // There is no extension to go by, so the expected image/png has to come from the leading
    // bytes.
    write(dash / "picture", "\x89PNG\r\n\x1a\n....");
    write(dash / "a b.txt", "blank");
    // This name holds a literal percent sign and sits beside "a b.txt". A request for /a%20b.txt
    // must return "percent", which shows that the path is not percent-decoded before the lookup.
    write(dash / "a%20b.txt", "percent");
    write(dash / "sub" / "index.html", "<html>sub</html>");
    write(root_ / "autocomplete" / "index.html", "<html>autocomplete</html>");
    write(root_ / "secret.txt", "outside");
    fs::create_symlink(root_ / "secret.txt", dash / "leak.txt");
    rt_ = base::Runtime::build().value();
  }
  void TearDown() override { fs::remove_all(root_); }

  protocol::SchemeResponse get(const std::string& uri, std::string method = "GET") {
    protocol::SchemeRequest r{std::move(method), uri, {}, {}};
    auto res = base::block_on(*rt_, protocol::resource::handle(r, protocol::resource::Dashboard,
                                                               yeb_os_shim::Context::new_(), root_));
    EXPECT_TRUE(res);
    return *res;
  }
  fs::path root_;
  std::shared_ptr<base::Runtime> rt_;
};

// A path without an extension that matches nothing, such as /settings/account, gets the top
// index.html, while missing.js gets a 404. The %2e%2e path is simply not found, whereas the link
// out of the folder does exist and is refused with 400.
TEST_F(ResourceScheme, ServesTheWindowFolderOnly) {
  struct Case {
    const char* uri;
    uint16_t status;
    const char* type;
    const char* body;
  } cases[] = {
      {"ycliresource://localhost", 200, "text/html; charset=utf-8", "<html>dashboard</html>"},
      {"ycliresource://localhost/settings/account", 200, "text/html; charset=utf-8",
       "<html>dashboard</html>"},
      {"ycliresource://localhost/sub", 200, "text/html; charset=utf-8", "<html>sub</html>"},
      {"ycliresource://localhost/app.js?v=2", 200, "application/javascript; charset=utf-8", "let a = 1;"},
      {"ycliresource://localhost/APP.JS", 200, "application/octet-stream", "let a = 1;"},
      {"ycliresource://localhost/font.woff2", 200, "font/woff2", "wOF2...."},
      {"ycliresource://localhost/picture", 200, "image/png", "\x89PNG\r\n\x1a\n...."},
      {"ycliresource://localhost/a%20b.txt", 200, "text/plain", "percent"},
      {"ycliresource://localhost/missing.js", 404, "text/plain", "Not Found"},
      {"ycliresource://localhost/leak.txt", 400, "text/plain", "Bad Request"},
      {"ycliresource://localhost/%2e%2e/secret.txt", 404, "text/plain", "Not Found"},
      {"ycliresource://127.0.0.1/app.js", 400, "text/plain", "Bad Request"},
      {"ycliresource:///app.js", 400, "text/plain", "Bad Request"},
  };
  for (const auto& c : cases) {
    auto r = get(c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    ASSERT_TRUE(r.header("Content-Type")) << c.uri;
    EXPECT_EQ(*r.header("Content-Type"), c.type) << c.uri;
    EXPECT_EQ(r.body, c.body) << c.uri;
  }
  EXPECT_EQ(get("ycliresource://localhost/app.js", "POST").body, "let a = 1;");
}

TEST_F(ResourceScheme, ClimbingIntoTheOtherWindowsFolderIsRefused) {
  // The target is inside root_ but in another window's folder, so lying under root_ is not enough
  // to be served.
  fs::create_symlink(root_ / "autocomplete", root_ / "dashboard" / "other");
  EXPECT_EQ(get("ycliresource://localhost/other/index.html").status, 400);
}

TEST_F(ResourceScheme, LinksIntoTheSharedFolderAreFollowedAndNothingElse) {
  write(root_ / "shared" / "page.js", "shared();");
  fs::create_symlink(root_ / "shared" / "page.js", root_ / "dashboard" / "page.js");
  fs::create_symlink(root_ / "shared", root_ / "dashboard" / "common");
  // Reached as common/leak.txt, this passes through a permitted link and then through one that
  // leaves the shared folder, so the final target is what counts.
  fs::create_symlink(root_ / "secret.txt", root_ / "shared" / "leak.txt");
  EXPECT_EQ(get("ycliresource://localhost/page.js").body, "shared();");
  EXPECT_EQ(get("ycliresource://localhost/common/page.js").body, "shared();");
  // The shared folder is reached only through a link: it is not a second root of the URL space,
  // and a link out of it is refused like any other.
  EXPECT_EQ(get("ycliresource://localhost/shared/page.js").status, 404);
  EXPECT_EQ(get("ycliresource://localhost/common/leak.txt").status, 400);
}

TEST_F(ResourceScheme, MissingFallbackPageIsNotFound) {
  // An extensionless path normally falls back to this page; without it the answer is a 404
  // response, not a handler error.
  fs::remove(root_ / "dashboard" / "index.html");
  EXPECT_EQ(get("ycliresource://localhost/settings").status, 404);
}

}  // namespace
