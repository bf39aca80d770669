#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "yeb_desktop/protocol/icons.h"

namespace {

using namespace yeb_desktop;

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
