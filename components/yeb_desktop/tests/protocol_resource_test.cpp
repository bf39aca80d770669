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
    write(dash / "picture", "\x89PNG\r\n\x1a\n....");
    write(dash / "a b.txt", "blank");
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
  fs::create_symlink(root_ / "autocomplete", root_ / "dashboard" / "other");
  EXPECT_EQ(get("ycliresource://localhost/other/index.html").status, 400);
}

TEST_F(ResourceScheme, MissingFallbackPageIsNotFound) {
  fs::remove(root_ / "dashboard" / "index.html");
  EXPECT_EQ(get("ycliresource://localhost/settings").status, 404);
}

TEST(SpecScheme, NothingToFetchFromYet) {
  auto rt = base::Runtime::build().value();
  auto r =
      base::block_on(*rt, protocol::spec::handle({"GET", "spec://localhost/git.js", {}, {}},
                                                 webview::autocomplete_id(), yeb_os_shim::Context::new_()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "Not Found");
}

}  // namespace

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "yeb_desktop/protocol/icons.h"

namespace {

using yeb_desktop::protocol::util::Rgb;

TEST(IconScheme, HexColours) {
  const std::pair<const char*, std::optional<Rgb>> cases[] = {
      {"ff0000", Rgb{255, 0, 0}},
      {"A0b1C2", Rgb{0xa0, 0xb1, 0xc2}},
      {"#ff0000", std::nullopt},
      {"fff", std::nullopt},
      {"ff0\xc3\xa9"
       "0",
       std::nullopt},
      {"gg0000", std::nullopt},
  };
  for (const auto& [text, rgb] : cases) EXPECT_EQ(protocol::util::parse_hex_rgb(text), rgb) << text;
}

// The pixel in the middle of the answered PNG, as "r,g,b,a".
std::string centre_pixel(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  std::string out = "not an image";
  if (image) {
    const guchar* p = gdk_pixbuf_get_pixels(image) + 16 * gdk_pixbuf_get_rowstride(image) + 16 * 4;
    out = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
          std::to_string(p[3]);
  }
  g_object_unref(loader);
  return out;
}

TEST(IconScheme, TemplateAnswersAndTints) {
  auto rt = base::Runtime::build().value();
  auto get = [&](const char* uri) {
    return base::block_on(*rt, protocol::icons::handle({"GET", uri, {}, {}}, webview::autocomplete_id(),
                                                       yeb_os_shim::Context::new_()));
  };
  for (const char* uri :
       {"icon://icon?type=folder", "yeb://icon?type=folder", "icon://icon", "icon://nothing?type=folder",
        "icon://asset?asset=gear&type=cpu", "icon://path/tmp/"}) {
    auto r = get(uri);
    ASSERT_TRUE(r) << uri;
    EXPECT_EQ(r->body, protocol::icons::template_png()) << uri;
    EXPECT_EQ(*r->header("Content-Type"), "image/png");
  }
  const std::pair<const char*, const char*> tints[] = {
      {"icon://template", "255,255,255,255"},
      {"icon://template?color=ff0000", "254,0,0,255"},
      {"icon://template?color=ff0000&color=00ff00", "0,254,0,255"},
      {"icon://template?color=%23ff0000", "255,255,255,255"},
      {"icon://template?color=808080", "127,127,127,255"},
  };
  for (const auto& [uri, pixel] : tints) {
    auto r = get(uri);
    ASSERT_TRUE(r) << uri;
    EXPECT_EQ(centre_pixel(r->body), pixel) << uri;
  }
  EXPECT_FALSE(get("icon://path/%FF"));
}

TEST(IconScheme, TintKeepsAlphaAndRoundsDown) {
  std::string px("\xff\xff\xff\xff\x00\x00\x00\x00\x80\x80\x80\x40", 12);
  protocol::icons::tint_rgba(px, {0xff, 0x80, 0x00});
  EXPECT_EQ(px, std::string("\xfe\x7f\x00\xff\x00\x00\x00\x00\x7f\x40\x00\x40", 12));
}

}  // namespace
