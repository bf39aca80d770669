#include "klt_types/os_shim_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "torvo_test_harness/temp_dir.h"

namespace {

using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::Fs;
using klt_types::os_shim_internal::VarError;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Env, FakeMatchesNamesExactlyAndKeepsEmptyValues) {
  const Env env = Env::from_pairs({{"EMPTY", ""}, {"UPPER", "v"}});
  EXPECT_EQ(env.get("EMPTY").value(), "");
  EXPECT_EQ(env.get("UPPER").value(), "v");
  EXPECT_EQ(env.get("upper").error().kind(), VarError::Kind::NotPresent);
  EXPECT_EQ(env.get("upper").error().display(), "environment variable not found");
  const Env copy = env;
  EXPECT_EQ(copy.get("UPPER").value(), "v");
}

TEST(Env, RealReadsAtEachLookupAndKeepsNonUnicodeBytes) {
  const Env env;
  ::setenv("KLT_SHIM_TEST_VAR", "", 1);
  EXPECT_EQ(env.get("KLT_SHIM_TEST_VAR").value(), "");
  ::setenv("KLT_SHIM_TEST_VAR", "a\xFF", 1);
  auto bad = env.get("KLT_SHIM_TEST_VAR");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), VarError::Kind::NotUnicode);
  EXPECT_EQ(bad.error().raw(), "a\xFF");
  EXPECT_EQ(bad.error().display(), "environment variable was not valid unicode: \"a\\xFF\"");
  ::unsetenv("KLT_SHIM_TEST_VAR");
  EXPECT_EQ(env.get("KLT_SHIM_TEST_VAR").error().kind(), VarError::Kind::NotPresent);
}

TEST(Fs, MapFsKeysArePathsByteForByteAndWritesAreShared) {
  const Fs fs = Fs::from_pairs({{"/a/b", "one"}});
  const Fs copy = fs;
  EXPECT_EQ(fs.read_file("/a/b").value(), "one");
  EXPECT_EQ(fs.read_file("/a//b").error().kind(), base::IoErrorKind::NotFound);
  ASSERT_TRUE(copy.write_file("/a//b", "two").has_value());
  ASSERT_TRUE(copy.write_file("/a/b", "three").has_value());
  EXPECT_EQ(fs.read_file("/a/b").value(), "three");
  EXPECT_EQ(fs.read_file("/a//b").value(), "two");
  EXPECT_EQ(base::debug(fs), "Fs(Fake(MapFs({\"/a//b\", \"/a/b\"})))");
}

TEST(Fs, NamespacedServesOnlyWholeComponentsOfThePrefix) {
  torvo_test_harness::TempDir dir("klt-fs");
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "file") << "inside";
  std::ofstream(dir / "file") << "top";
  const Fs fs = Fs::namespaced(dir.path().string(), "/home/user");
  EXPECT_EQ(fs.read_file("/home/user/sub/file").value(), "inside");
  EXPECT_EQ(fs.read_file("/home//user/file").value(), "top");
  EXPECT_EQ(fs.read_file("/home/username/file").error().kind(), base::IoErrorKind::NotFound);
  EXPECT_EQ(fs.read_file((dir / "file").string()).error().kind(), base::IoErrorKind::NotFound);
  ASSERT_TRUE(fs.write_file("/home/user/new", "n").has_value());
  EXPECT_EQ(slurp(dir / "new"), "n");
  EXPECT_FALSE(fs.write_file("/elsewhere/new", "n").has_value());
}

TEST(Fs, RealWriteIsPrivateWholeAndNeverMakesFolders) {
  torvo_test_harness::TempDir dir("klt-fs");
  const Fs fs;
  const auto path = (dir / "token.json").string();
  std::ofstream(path) << "old contents that are longer";
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(fs.write_file(path, "new").has_value());
  EXPECT_EQ(fs.read_file(path).value(), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  auto missing = fs.write_file((dir / "no" / "such" / "f").string(), "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  EXPECT_EQ(fs.read_file((dir / "absent").string()).error().kind(), base::IoErrorKind::NotFound);
}

}  // namespace
