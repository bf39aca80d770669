#include "desktop_observer/image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop_observer/system.h"
#include "linux_ax/fake_world.h"
#include "torvo_test_harness/temp_dir.h"

namespace desktop_observer {
namespace {

// Width and height from the PNG header.
std::pair<uint32_t, uint32_t> png_size(const image::Png& png) {
  static const uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 || !std::equal(std::begin(sig), std::end(sig), png.begin())) return {0, 0};
  auto be = [&](size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
  };
  return {be(16), be(20)};
}

TEST(ImageTest, IconsAre32PixelPngs) {
  torvo_test_harness::TempDir tmp("image_test");
  const auto dir = tmp.path();
  std::ofstream(dir / "notes.txt") << "x";
  for (auto icon : {image::png_for_name("file"), image::png_for_name("folder"), image::png_for_name("txt"),
                    image::png_for_path("/bin"), image::png_for_path((dir / "notes.txt").string()),
                    // Missing, but with an extension: the icon of its type.
                    image::png_for_path((dir / "missing.html").string())}) {
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(png_size(*icon), (std::pair<uint32_t, uint32_t>{32, 32}));
  }
  // A missing file without an extension has none.
  EXPECT_FALSE(image::png_for_path((dir / ".hidden").string()).has_value());
  EXPECT_FALSE(image::png_for_name("").has_value());
}

TEST(ImageTest, Extensions) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a/b.tar.gz", "gz"},      {"x.", ""},
      {".bashrc", std::nullopt}, {"a/..", std::nullopt},
      {"noext", std::nullopt},   {"dir.d/file", std::nullopt},
      {"/tmp/.a.b", "b"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(image::extension_of(path), want) << path;
}

TEST(SystemTest, VersionAndApplications) {
  EXPECT_EQ(os::OperatingSystemVersion::parse("6.1.0-18-amd64"), (os::OperatingSystemVersion{6, 1, 0}));
  EXPECT_EQ(os::OperatingSystemVersion::parse("5.15"), (os::OperatingSystemVersion{5, 15, 0}));
  EXPECT_EQ(os::OperatingSystemVersion::parse("weird"), (os::OperatingSystemVersion{}));
  EXPECT_GT(os::OperatingSystemVersion::get().major, 2);

  linux_ax::FakeWorld world;
  world.add_app({10, "kitty", linux_ax::ActivationPolicy::Regular});
  world.add_app({11, std::nullopt, linux_ax::ActivationPolicy::Regular});
  world.add_app({12, "kitty", linux_ax::ActivationPolicy::Regular});
  auto kitties = applications::running_applications_matching(world, "kitty");
  ASSERT_EQ(kitties.size(), 2u);
  EXPECT_EQ(kitties[0].process_identifier, 10);
  EXPECT_EQ(kitties[1].process_identifier, 12);
  EXPECT_EQ(applications::running_applications(world).size(), 3u);

  EXPECT_TRUE(bundle::get_bundle_path().has_value());
  EXPECT_FALSE(bundle::get_bundle_path_for_executable("no-such-program").has_value());
}

}  // namespace
}  // namespace desktop_observer
