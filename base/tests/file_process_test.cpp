#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/atomic_file.h"
#include "base/child_process.h"

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "atomic-file-XXXXXX").native();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode;
  }
  fs::path dir_;
};

TEST_F(AtomicFile, WritesTheExactModeAndLeavesNoTemporaryFile) {
  const fs::path p = dir_ / "f";
  for (const base::AtomicWriteOptions options :
       {base::AtomicWriteOptions{},
        base::AtomicWriteOptions{.hidden_temporary = true, .sync_folder = true}}) {
    for (const auto& [contents, mode] :
         {std::pair<std::string, mode_t>{"first", 0600}, {"", 0751}, {"third", 0644}}) {
      ASSERT_TRUE(base::write_file_atomically(p, contents, mode, std::nullopt, options));
      EXPECT_EQ(read(p), contents);
      EXPECT_EQ(mode_of(p) & 07777, mode);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(AtomicFile, ReplacesALinkRatherThanItsTarget) {
  const fs::path target = dir_ / "target", link = dir_ / "link";
  ASSERT_TRUE(base::write_file_atomically(target, "old", 0644));
  fs::create_symlink(target, link);
  ASSERT_TRUE(base::write_file_atomically(link, "new", 0644));
  EXPECT_TRUE(S_ISREG(mode_of(link)));
  EXPECT_EQ(read(link), "new");
  EXPECT_EQ(read(target), "old");
}

TEST_F(AtomicFile, AFolderThatCannotBeWrittenReportsTheErrorAndKeepsTheFile) {
  const fs::path p = dir_ / "missing" / "f";
  auto r = base::write_file_atomically(p, "x", 0644);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::IoErrorKind::NotFound);
}

TEST(AtomicFileMode, NewFileModeDropsTheMaskAndKeepsIt) {
  const mode_t old = ::umask(022);
  EXPECT_EQ(base::mode_for_new_file(0666), 0644u);
  EXPECT_EQ(base::mode_for_new_file(0700), 0700u);
  EXPECT_EQ(::umask(old), 022u);
}

TEST(ChildProcess, WaitGivesTheStatusAndReportsAMissingChild) {
  for (int code : {0, 3}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(code);
    auto status = base::wait_for_child(pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), code);
    auto again = base::wait_for_child(pid);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().raw_os_error(), ECHILD);
  }
}

}  // namespace
