/*
 * Runs open_log_file against real files in a throwaway folder. One test plants links and a pipe at
 * the log's place and expects a refusal; the other opens plain files and checks appending, the
 * length limit and the narrowed mode.
 */
#include "yeb_log/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

struct TempDir {
  TempDir() {
    // mkdtemp overwrites the X characters in this buffer, so the path can be taken from it only
    // after the call.
    std::string pattern = (fs::temp_directory_path() / "yeb_log_file.XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path = pattern;
  }
  ~TempDir() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// A file that cannot be opened reads as empty text.
std::string content(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whatever stands at the log file's place and is not a plain file of ours is refused and left as
// it was: the victim of a planted link keeps its bytes and its mode.
TEST(LogFile, LinksAndOtherKindsAreRefusedUntouched) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& place, const fs::path& victim)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"a link to a file", [](const fs::path& p, const fs::path& v) { fs::create_symlink(v, p); },
       "it is a link"},
      {"a dangling link",
       [](const fs::path& p, const fs::path& v) { fs::create_symlink(v.parent_path() / "none", p); },
       "it is a link"},
      {"a hard link to a file", [](const fs::path& p, const fs::path& v) { fs::create_hard_link(v, p); },
       "it has other names (hard links)"},
      {"a pipe", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path victim = dir.path / "victim.txt";
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // open under test.
    std::ofstream(victim) << "precious";
    ::chmod(victim.c_str(), 0644);
    const fs::path place = dir.path / "yeb_desktop.log";
    c.plant(place, victim);
    auto fd = yeb_log::open_log_file(place, 1000);
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error().display(), "refusing the log file \"" + place.string() + "\": " + c.reason);
    EXPECT_EQ(content(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    // A hard link shares its mode with the victim, so a chmod to 0600 made before the link check
    // would show up here.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

TEST(LogFile, OwnFileIsAppendedNarrowedAndEmptiedWhenTooLong) {
  TempDir dir;
  const fs::path file = dir.path / "yeb_desktop.log";
  // With a limit of 1000, the 4 bytes of "old\n" stay and "new\n" follows them, while 2000 bytes
  // exceed it and are emptied first, leaving only "new\n".
  for (const auto& [existing, kept] :
       {std::pair{std::string("old\n"), true}, {std::string(2000, 'x'), false}}) {
    std::ofstream(file) << existing;
    ::chmod(file.c_str(), 0666);
    auto fd = yeb_log::open_log_file(file, 1000);
    ASSERT_TRUE(fd.has_value()) << fd.error().display();
    ASSERT_EQ(::write(*fd, "new\n", 4), 4);
    ::close(*fd);
    EXPECT_EQ(content(file), (kept ? existing : "") + "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Giving a file to another user takes root's rights, so the ownership refusal is checked only
  // when the test runs as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    auto fd = yeb_log::open_log_file(file, 1000);
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error().display(),
              "refusing the log file \"" + file.string() + "\": it belongs to another user (uid 65534)");
  }
}

}  // namespace
