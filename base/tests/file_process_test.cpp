/*
 * Checks file replacement, staged files, in-place writes, full-buffer writes and waiting for
 * children against the real system. File tests work in a fresh temporary folder that is removed
 * afterwards, and look at contents, mode bits, inode numbers and the number of folder entries, so
 * leftovers are noticed. Failures are provoked with missing folders, unsuitable descriptors, a
 * hook that returns an error and a signal sent to a blocked writer.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/scoped_fd.h"
#include "base/write_all.h"

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "atomic-file-XXXXXX").native();
    // mkdtemp replaces the X characters in the string itself, so the folder's name is known only
    // after this call.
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
    // lstat does not follow links, which lets the link test below see whether the link itself was
    // replaced.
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
    // Each round replaces the file left by the one before, so the mode has to come from the call
    // and not from the file in place. The empty contents also check that nothing of "first"
    // remains.
    for (const auto& [contents, mode] :
         {std::pair<std::string, mode_t>{"first", 0600}, {"", 0751}, {"third", 0644}}) {
      ASSERT_TRUE(base::write_file_atomically(p, contents, mode, std::nullopt, options));
      EXPECT_EQ(read(p), contents);
      EXPECT_EQ(mode_of(p) & 07777, mode);
    }
    // Only the file itself may be in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  }
}

TEST_F(AtomicFile, ReplacesALinkRatherThanItsTarget) {
  const fs::path target = dir_ / "target", link = dir_ / "link";
  ASSERT_TRUE(base::write_file_atomically(target, "old", 0644));
  fs::create_symlink(target, link);
  ASSERT_TRUE(base::write_file_atomically(link, "new", 0644));
  // The link's name now holds a regular file, and the old target keeps its contents.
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

TEST_F(AtomicFile, AStagedFileTakesThePlaceOnlyWhenPutThere) {
  const fs::path target = dir_ / "t";
  ASSERT_TRUE(base::write_file_atomically(target, "old", 0644));
  {
    // Never put in place, so the file must vanish when this block ends, even with data written to
    // it.
    auto dropped = base::StagedFile::create(dir_, ".t.part-");
    ASSERT_TRUE(dropped) << dropped.error().display();
    EXPECT_EQ(dropped->path().filename().native().size(), std::string(".t.part-XXXXXX").size());
    EXPECT_TRUE(dropped->path().filename().native().starts_with(".t.part-"));
    EXPECT_EQ(mode_of(dropped->path()) & 07777, 0600u);
    ASSERT_TRUE(base::write_all(dropped->fd(), "half"));
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto replacing = base::StagedFile::create(dir_, "t.");
  ASSERT_TRUE(replacing);
  ASSERT_TRUE(base::write_all(replacing->fd(), "new"));
  ASSERT_TRUE(replacing->replace(target));
  // Once put in place, the staged file no longer offers a descriptor to write through.
  EXPECT_EQ(replacing->fd(), -1);
  EXPECT_EQ(read(target), "new");

  auto missing = base::StagedFile::create(dir_ / "missing", "t.");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
}

// In a folder opened once: a new file beside the installed one, and an exchange that leaves the old
// file under the new one's name.
TEST_F(AtomicFile, NewFilesAndExchangesInAnOpenFolder) {
  // An O_PATH descriptor cannot be read or listed; it serves as the starting point for names
  // inside the folder.
  base::ScopedFd dir(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir);
  ASSERT_TRUE(base::write_file_atomically(dir_ / "app", "old", 0755));
  auto made = base::create_new_file_in(dir.get(), ".app.update-");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(made->name.size(), std::string(".app.update-XXXXXX").size());
  EXPECT_TRUE(made->name.starts_with(".app.update-"));
  EXPECT_EQ(mode_of(dir_ / made->name) & 07777, 0600u);
  ASSERT_TRUE(base::write_all(made->fd.get(), "new"));
  auto placed = base::exchange_into_place(dir.get(), made->name.c_str(), "app");
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(read(dir_ / "app"), "new");
  // The call reports which way it went. Only an exchange leaves the old contents under the
  // temporary name; otherwise that name must be gone.
  if (*placed == base::Placed::Exchanged) {
    EXPECT_EQ(read(dir_ / made->name), "old");
  } else {
    EXPECT_FALSE(fs::exists(dir_ / made->name));
  }
  auto gone = base::exchange_into_place(dir.get(), "missing", "app");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), base::IoErrorKind::NotFound);
  // A relative name needs a valid folder descriptor to start from, so -1 gives EBADF.
  auto no_folder = base::create_new_file_in(-1, "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().raw_os_error(), EBADF);
}

// The file keeps its inode; a write cut off after the truncation leaves the whole copy behind.
TEST_F(AtomicFile, InPlaceWriteKeepsTheFileAndItsCopyUntilDone) {
  const fs::path p = dir_ / "cli.json", copy = dir_ / "cli.json.bak";
  // The old text has 26 bytes and the new one 10, so a write that did not shorten the file would
  // leave a tail behind.
  ASSERT_TRUE(base::write_file_atomically(p, "{\"old\": 1, \"longer\": true}", 0644));
  struct stat before {};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  base::ScopedFd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_TRUE(base::write_file_in_place(fd.get(), "{\"new\": 2}", {.backup = copy, .after_truncate = {}}));
  EXPECT_EQ(read(p), "{\"new\": 2}");
  // The copy exists only while the write is under way and is removed on success.
  EXPECT_FALSE(fs::exists(copy));
  struct stat after {};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0644u);

  // The hook runs once the file is empty, and the error it returns stands in for a failed write.
  auto cut = base::write_file_in_place(fd.get(), "{\"third\": 3}",
                                       {.backup = copy, .after_truncate = [] { return ENOSPC; }});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().raw_os_error(), ENOSPC);
  EXPECT_EQ(read(p), "");
  // The copy holds the new contents, not the previous ones, so the write can be completed from it.
  EXPECT_EQ(read(copy), "{\"third\": 3}");
  EXPECT_EQ(mode_of(copy) & 07777, 0600u);

  // Restoring from the copy writes no copy of its own.
  ASSERT_TRUE(base::write_file_in_place(fd.get(), read(copy)));
  // This is the third write through one descriptor, so it must start at offset 0 wherever the
  // earlier ones ended; a gap would read back as zero bytes.
  EXPECT_EQ(read(p), "{\"third\": 3}");
}

TEST(WriteAll, WholeBuffersAtTheOffsetOrAtAPlace) {
  std::string tmpl = (fs::temp_directory_path() / "write-all-XXXXXX").native();
  base::ScopedFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  ASSERT_TRUE(fd);
  ::unlink(tmpl.c_str());
  const std::string big(1 << 20, 'x');
  ASSERT_TRUE(base::write_all(fd.get(), big));
  ASSERT_TRUE(base::write_all(fd.get(), "tail"));
  ASSERT_TRUE(base::write_all_at(fd.get(), "HEAD", 0));
  // The positioned write leaves the descriptor where the plain writes left it.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), static_cast<off_t>(big.size() + 4));
  char head[4];
  ASSERT_EQ(::pread(fd.get(), head, 4, 0), 4);
  EXPECT_EQ(std::string(head, 4), "HEAD");
  // Success is 0, not the number of bytes written.
  EXPECT_EQ(base::write_all_errno(fd.get(), "!", 1), 0);

  // The descriptor is valid but not open for writing, which write(2) also reports as EBADF.
  base::ScopedFd read_only(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  auto refused = base::write_all(read_only.get(), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().raw_os_error(), EBADF);
  EXPECT_EQ(base::write_all_errno(read_only.get(), "x", 1), EBADF);
}

// A signal that stops the write before it takes anything: the loop writes on.
TEST(WriteAll, GoesOnAfterAnInterruptedWrite) {
  struct sigaction quiet {};
  quiet.sa_handler = [](int) {};  // no SA_RESTART: the blocked write returns EINTR
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);
  int fds[2];
  // Without O_NONBLOCK the filling loop below would hang on the full pipe instead of stopping.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  base::ScopedFd rd(fds[0]), wr(fds[1]);
  // A full pipe, so that the write blocks before it takes a byte.
  size_t filled = 0;
  while (::write(wr.get(), "f", 1) == 1) ++filled;
  // Clears O_NONBLOCK on the writing end only, so the writer blocks; the reading end stays
  // non-blocking.
  ASSERT_EQ(::fcntl(wr.get(), F_SETFL, 0), 0);
  const std::string data(100'000, 'd');
  // Zero means that the writer has not started yet.
  std::atomic<pid_t> tid = 0;
  std::atomic<bool> done = false;
  // Not atomic: it is read only after the writer has been joined.
  base::Result<void, base::IoError> wrote;
  std::thread writer([&] {
    tid = ::gettid();
    wrote = base::write_all(wr.get(), data);
    done = true;
  });
  // Wait until the writer sits in write(2) (system call 1), then interrupt it.
  auto in_write = [&] {
    if (tid == 0) return false;
    // This file gives the number of the system call in which the thread is blocked, so the signal
    // is not sent too early.
    std::ifstream sc("/proc/self/task/" + std::to_string(tid.load()) + "/syscall");
    std::string nr;
    return sc >> nr && nr == "1";
  };
  while (!in_write()) std::this_thread::yield();
  ::pthread_kill(writer.native_handle(), SIGUSR1);
  // Draining starts only after the signal. Earlier, it would make room and the write could go on
  // without being interrupted.
  std::string got;
  char buf[65536];
  while (got.size() < filled + data.size()) {
    const ssize_t n = ::read(rd.get(), buf, sizeof buf);
    // An empty pipe gives -1 here because this end is non-blocking; the loop just tries again
    // until the expected number of bytes has come.
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(done);
  ASSERT_TRUE(wrote) << wrote.error().display();
  EXPECT_EQ(got, std::string(filled, 'f') + data);
}

TEST(AtomicFileMode, NewFileModeDropsTheMaskAndKeepsIt) {
  const mode_t old = ::umask(022);
  // 0666 without the bits of 022 is 0644, while 0700 has none of those bits and stays as it is.
  EXPECT_EQ(base::mode_for_new_file(0666), 0644u);
  EXPECT_EQ(base::mode_for_new_file(0700), 0700u);
  // The mask can be read only by setting it, so this one call restores the old mask and shows that
  // 022 was still in force.
  EXPECT_EQ(::umask(old), 022u);
}

TEST(ChildProcess, WaitGivesTheStatusAndReportsAMissingChild) {
  for (int code : {0, 3}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit skips the exit handlers and stream buffers inherited from the test process, which
    // would otherwise run or be flushed twice.
    if (pid == 0) ::_exit(code);
    auto status = base::wait_for_child(pid);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), code);
    // The first wait has already collected the child, so the second finds none.
    auto again = base::wait_for_child(pid);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().raw_os_error(), ECHILD);
  }
}

}  // namespace
