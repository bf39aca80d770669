/*
 * Checks the icons the application serves to its pages and the geometry and icon helpers beside
 * them. Most tests send a URI through IconScheme::get, which runs the scheme's handler with
 * FakePlatform's lookups, and compare the returned PNG with a built-in asset or with a marker text
 * from the fake; the fake also records what it was asked. decode turns a PNG back into its size
 * and centre pixel where the image itself matters. The remaining tests cover path lookup on the
 * real desktop, the window icon, and whether a point lies in a rectangle at a given scale.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "desktop_observer/image.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop/platform/icons.h"
#include "yeb_desktop/protocol/icons.h"
#include "yeb_desktop/protocol/utils/window.h"

namespace {

using namespace yeb_desktop;

using yeb_desktop::protocol::util::Rgb;

TEST(IconColour, HexColours) {
  // Exactly six hex digits in either case are accepted, without a leading #. The entry with the
  // accented letter is six bytes long but five characters, so a check of length alone would let it
  // in; its literal is split because the 0 would otherwise join the hex escape.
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

// The zeros and the empty centre stay when the data does not decode, so a broken PNG fails the
// comparisons instead of crashing.
struct Image {
  int width = 0, height = 0, channels = 0, bits = 0;
  std::string centre;  // "r,g,b,a"
};

Image decode(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // Closing tells the loader that the data is complete, so it comes before asking for the image.
  gdk_pixbuf_loader_close(loader, nullptr);
  Image out;
  // The loader owns this pixbuf, so it is read before the loader is released and is not released
  // itself.
  if (GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader)) {
    out.width = gdk_pixbuf_get_width(image);
    out.height = gdk_pixbuf_get_height(image);
    out.channels = gdk_pixbuf_get_n_channels(image);
    out.bits = gdk_pixbuf_get_bits_per_sample(image);
    if (out.channels == 4) {
      // Rows may be padded, so the row offset uses the stride rather than width times 4. In a 32
      // by 32 image this is row 16, 64 bytes in.
      const guchar* p =
          gdk_pixbuf_get_pixels(image) + out.height / 2 * gdk_pixbuf_get_rowstride(image) + out.width / 2 * 4;
      out.centre = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
                   std::to_string(p[3]);
    }
  }
  g_object_unref(loader);
  return out;
}

// Platform icons that answer only for what the test names, so the answers do not depend on the
// machine's icon theme.
struct FakePlatform {
  std::map<std::string, std::string, std::less<>> names, paths;
  // Shared, because the lookups hold it by value and all of them must write to the one list the
  // test reads.
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  protocol::icons::PlatformIcons icons() const {
    auto lookup = [asked = asked](const std::map<std::string, std::string, std::less<>>& m,
                                  std::string kind) {
      // Each lookup keeps its own copy of the map, so entries added later are not seen by it. get
      // calls icons() for each request, which is why a test can fill the maps at any point before
      // a request.
      return [m, kind, asked](std::string_view key) -> std::optional<std::string> {
        // Noted before the lookup, so a key without an answer is recorded too.
        asked->push_back(kind + ":" + std::string(key));
        auto it = m.find(key);
        return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
      };
    };
    return {lookup(names, "name"), lookup(paths, "path")};
  }
};

class IconScheme : public ::testing::Test {
 protected:
  protocol::SchemeResult get(const std::string& uri) {
    // Named first: g++ 12 mishandles a braced request passed straight into the coroutine.
    protocol::SchemeRequest request{"GET", uri, {}, {}};
    return base::block_on(*rt_, protocol::icons::handle_with(std::move(request), platform_.icons()));
  }
  std::string builtin(std::string_view name) { return std::string(protocol::icons::assets().at(name)); }

  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build().value();
  FakePlatform platform_;
};

TEST_F(IconScheme, EveryBuiltInIconIsA32By32RgbaPng) {
  const char* names[] = {"alert",  "asterisk", "box",      "carrot", "characters", "command", "commandkey",
                         "cpu",    "database", "flag",     "gear",   "invite",     "option",  "package",
                         "string", "symlink",  "template", "file",   "folder"};
  // With the equal count, finding each listed name proves that the two sets are the same, so a new
  // asset has to be added to the list above.
  EXPECT_EQ(protocol::icons::assets().size(), std::size(names));
  for (const char* name : names) {
    ASSERT_TRUE(protocol::icons::assets().count(name)) << name;
    const Image img = decode(builtin(name));
    EXPECT_EQ(img.width, 32) << name;
    EXPECT_EQ(img.height, 32) << name;
    EXPECT_EQ(img.channels, 4) << name;
    EXPECT_EQ(img.bits, 8) << name;
    for (const char* scheme : {"icon", "yeb"}) {
      auto r = get(std::string(scheme) + "://icon?type=" + name);
      ASSERT_TRUE(r) << name;
      EXPECT_EQ(r->body, builtin(name)) << scheme << " " << name;
      EXPECT_EQ(*r->header("Content-Type"), "image/png");
    }
  }
  EXPECT_TRUE(platform_.asked->empty()) << "built-in names never reach the platform";
}

TEST_F(IconScheme, NamedForms) {
  platform_.names["txt"] = "platform-txt";
  // The asset parameter goes before type, so gear wins over cpu. An unknown name, an unknown host
  // or a URI without a host gives the template, and a colour is ignored unless the host is
  // template.
  const std::pair<const char*, std::string> cases[] = {
      {"icon://asset?asset=gear&type=cpu", builtin("gear")},
      {"icon://asset?type=cpu", builtin("cpu")},
      {"icon://icon?asset=box", builtin("box")},
      {"icon://icon?type=txt", "platform-txt"},
      {"icon://icon?type=zzz", builtin("template")},
      {"icon://icon", builtin("template")},
      {"icon://icon?color=ff0000", builtin("template")},
      {"icon://nothing?type=folder", builtin("template")},
      {"icon://127.0.0.1?type=folder", builtin("template")},
      {"icon:", builtin("template")},
  };
  for (const auto& [uri, body] : cases) {
    auto r = get(uri);
    ASSERT_TRUE(r) << uri;
    EXPECT_EQ(r->body, body) << uri;
  }
  // Just the two names that are not built in reach the platform: txt is found there, and zzz is
  // not and ends as the template. The unknown hosts ask for nothing.
  EXPECT_EQ(*platform_.asked, (std::vector<std::string>{"name:txt", "name:zzz"}));
  // Text that is not a URI is an error, whereas "icon:" above parses and gets the template.
  EXPECT_FALSE(get("not a url"));
}

TEST_F(IconScheme, TemplateTints) {
  // The last colour given wins. %23 decodes to #, which the colour parser refuses, so that
  // template stays untinted.
  const std::pair<const char*, const char*> tints[] = {
      {"icon://template", "255,255,255,255"},
      {"icon://template?color=ff0000", "254,0,0,255"},
      {"icon://template?color=ff0000&color=00ff00", "0,254,0,255"},
      {"icon://template?color=%23ff0000", "255,255,255,255"},
      {"icon://template?color=808080", "127,127,127,255"},
      {"yeb://template?color=0000FF", "0,0,254,255"},
  };
  for (const auto& [uri, pixel] : tints) {
    auto r = get(uri);
    ASSERT_TRUE(r) << uri;
    EXPECT_EQ(*r->header("Content-Type"), "image/png");
    EXPECT_EQ(decode(r->body).centre, pixel) << uri;
  }
}

TEST_F(IconScheme, TintKeepsAlphaAndRoundsDown) {
  // The length is given because the pixels contain zero bytes, at which a plain literal would be
  // cut off.
  std::string px("\xff\xff\xff\xff\x00\x00\x00\x00\x80\x80\x80\x40", 12);
  protocol::icons::tint_rgba(px, {0xff, 0x80, 0x00});
  // The results fit channel times tint divided by 256, rounded down: 255 by 255 gives 254, 128 by
  // 255 gives 127 and 128 by 128 gives 64. Alpha keeps its value, here 0x40 in the last pixel.
  EXPECT_EQ(px, std::string("\xfe\x7f\x00\xff\x00\x00\x00\x00\x7f\x40\x00\x40", 12));
}

TEST_F(IconScheme, PathForms) {
  torvo_test_harness::TempDir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir.path() / "with space");
  std::ofstream(dir.path() / "notes.txt") << "x";
  const std::string home = std::getenv("HOME");
  // The URIs with ~ resolve against the home folder, so the folder they name is made there.
  std::filesystem::create_directories(home + "/icons-home");
  // A socket: neither file nor folder.
  const std::string sock = root + "/s.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // Binding creates the socket file at the path. The path has to fit into sun_path, or the name
  // would be cut and the file would appear elsewhere.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  platform_.paths[root + "/notes.txt"] = "platform-notes";
  struct Case {
    std::string uri;
    std::string body;
    std::string asked;  // the path the platform was asked for
  };
  // The platform is asked first each time, with the path decoded and ~ expanded. If it has no
  // answer, what is on disk decides; for a path that does not exist, a trailing slash means folder
  // and anything else means file.
  const Case cases[] = {
      {"icon://path" + root + "/notes.txt", "platform-notes", root + "/notes.txt"},
      {"icon://path" + root + "/with%20space", builtin("folder"), root + "/with space"},
      {"icon://path" + root + "/missing.txt", builtin("file"), root + "/missing.txt"},
      {"icon://path" + root + "/missing/", builtin("folder"), root + "/missing/"},
      {"icon://path/~/icons-home", builtin("folder"), home + "/icons-home"},
      {"icon://path/~", builtin("folder"), home},
      {"icon://path" + root + "/s.sock", builtin("template"), sock},
  };
  for (const auto& c : cases) {
    platform_.asked->clear();
    auto r = get(c.uri);
    ASSERT_TRUE(r) << c.uri;
    EXPECT_EQ(r->body, c.body) << c.uri;
    EXPECT_EQ(*platform_.asked, std::vector<std::string>{"path:" + c.asked}) << c.uri;
  }
  ::close(fd);
  platform_.asked->clear();
  // %FF does not decode to valid UTF-8, and the request fails rather than falling back to the
  // template.
  EXPECT_FALSE(get("icon://path/%FF"));
  EXPECT_TRUE(platform_.asked->empty()) << "nothing asked for an undecodable path";
}

// What the application answers the scheme with: the desktop's icon of the path, else its stand-ins.
TEST(PlatformIcons, PathsFallBackToAFolderTheirTypeOrADocument) {
  namespace image = desktop_observer::image;
  torvo_test_harness::TempDir dir;
  std::ofstream(dir.path() / "notes.txt") << "x";
  const std::string root = dir.path().string();
  auto png = [](std::optional<image::Png> p) {
    return p ? std::string(p->begin(), p->end()) : std::string();
  };
  // The expected images come from the same desktop lookups, since they depend on the icon theme.
  // An existing folder, /bin, supplies the folder icon, and .hidden counts as a name without an
  // extension.
  const std::pair<std::string, std::string> cases[] = {
      {root + "/notes.txt", png(image::png_for_path(root + "/notes.txt"))},
      {root + "/missing/", png(image::png_for_path("/bin"))},
      {root + "/missing.html", png(image::png_for_name("html"))},
      {root + "/.hidden", png(image::png_for_name("file"))},
      {root + "/no-extension", png(image::png_for_name("file"))},
  };
  for (const auto& [path, want] : cases) {
    // An icon the desktop lacks becomes an empty string, which would match an empty answer below
    // and prove nothing.
    ASSERT_FALSE(want.empty()) << path;
    EXPECT_EQ(platform::icon_for_path(path).value_or(""), want) << path;
  }
}

TEST(WindowIcon, Is512By512Rgba) {
  GdkPixbuf* icon = protocol::utils::icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 512);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 512);
  EXPECT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  // The caller holds a reference to the returned icon and has to release it.
  g_object_unref(icon);
}

TEST(ScreenRect, ContainsWithInclusiveEdges) {
  using core::webview::LogicalPosition;
  using core::webview::PhysicalPosition;
  const protocol::utils::Rect screen{PhysicalPosition{0, 0}, core::webview::PhysicalSize{2880, 1800}};
  const protocol::utils::Rect logical{LogicalPosition{100, 50}, core::webview::LogicalSize{200, 100}};
  struct Case {
    // A reference, so the rectangles must outlive the table.
    const protocol::utils::Rect& rect;
    core::webview::Position point;
    double scale;
    bool inside;
  };
  // Point and rectangle are brought to the same units through the scale. At scale 2, x 1440
  // becomes 2880, on the edge and inside, while 1440.5 becomes 2881 and is outside. The physical
  // point 600, 300 is 300, 150 in logical units, the far corner of the second rectangle. A point
  // at -0.1 is outside, so it must not be rounded to 0 first.
  const Case cases[] = {
      {screen, LogicalPosition{1440, 900}, 2, true},   {screen, LogicalPosition{1440.5, 900}, 2, false},
      {screen, PhysicalPosition{2880, 1800}, 2, true}, {screen, PhysicalPosition{2881, 0}, 1, false},
      {screen, LogicalPosition{0, 0}, 2, true},        {screen, LogicalPosition{-0.1, 0}, 2, false},
      {logical, LogicalPosition{300, 150}, 1, true},   {logical, LogicalPosition{300, 150}, 3, true},
      {logical, LogicalPosition{99, 150}, 3, false},   {logical, PhysicalPosition{600, 300}, 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rect.contains(c.point, c.scale), c.inside)
        << base::debug(c.rect) << " " << base::debug(c.point);
  }
  EXPECT_EQ(
      base::debug(logical),
      "Rect { position: LogicalPosition { x: 100.0, y: 50.0 }, size: LogicalSize { width: 200.0, height: "
      "100.0 } }");
}

}  // namespace
