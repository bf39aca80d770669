/*
 * Covers the log from the file on disk up to the global setup. It checks how the file is opened,
 * cut and restricted, how an event becomes a line, and that a writer with a full queue drops
 * events rather than hold up its caller. The last two tests call init_logging, which works only
 * once per process; one of them therefore runs in a child process.
 */
#include "yeb_desktop/core/logging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "torvo_test_harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop::core::logging;

// A private folder, removed afterwards.
struct TempDir {
  torvo_test_harness::TempDir dir{"logging_test"};
  fs::path path = dir.path();
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST(Logging, LogFileSizeAndModeRules) {
  struct Case {
    const char* name;
    std::optional<uint64_t> existing_len;  // none: no file yet
    unsigned existing_mode;
    // Tells whether the old content survives; the mode is narrowed in either case.
    bool kept;
  };
  // The limit itself is still allowed: a file of exactly MAX_LOG_FILE_LEN bytes is appended to,
  // and one byte more empties it.
  const Case cases[] = {
      {"missing", std::nullopt, 0, false},
      {"at the limit", MAX_LOG_FILE_LEN, 0644, true},
      {"one byte over", MAX_LOG_FILE_LEN + 1, 0644, false},
      {"small and world-readable", 10, 0666, true},
  };
  const mode_t old_umask = ::umask(0);  // a permissive umask shows the file is not created wide
  for (const auto& c : cases) {
    TempDir dir;
    // The folders a and b do not exist in the first row, so opening the file has to create them.
    const fs::path file = dir.path / "a" / "b" / LOG_FILE_NAME;
    if (c.existing_len) {
      fs::create_directories(file.parent_path());
      { std::ofstream(file) << std::string(*c.existing_len, 'x'); }
      ::chmod(file.c_str(), c.existing_mode);
    }
    auto fd = open_log_file(file);
    ASSERT_TRUE(fd.has_value()) << c.name;
    ASSERT_EQ(::write(*fd, "new\n", 4), 4);
    ::close(*fd);
    EXPECT_EQ(mode_of(file), 0600u) << c.name;
    // The size shows whether the file was appended to or emptied: 10 old bytes give 14, the file
    // over the limit gives 4.
    EXPECT_EQ(fs::file_size(file), (c.kept ? *c.existing_len : 0) + 4) << c.name;
  }
  ::umask(old_umask);
}

TEST(Logging, OpenFailureIsAnIoError) {
  TempDir dir;
  const fs::path blocker = dir.path / "file";
  { std::ofstream(blocker) << "x"; }
  auto fd = open_log_file(blocker / LOG_FILE_NAME);  // the folder would have to be a file
  ASSERT_FALSE(fd.has_value());
  EXPECT_NE(fd.error().get<yeb_log::Error::Io>(), nullptr);
}

TEST(Logging, LineCarriesTimeLevelTargetSourceLineAndFields) {
  // The time is 1500 nanoseconds after the epoch. Lines show whole microseconds, cut and not
  // rounded, so it appears as .000001.
  base::log::Event e{base::log::Level::Warn,
                     "yeb_desktop::file_watcher",
                     "Key changed",
                     {{"key", "\"a.b\""}, {"new", "1"}},
                     *base::SystemTime::from_unix(0, 1500),
                     "/src/x/watch.cpp",
                     42,
                     0};
  // The level is padded to five characters, the source path is reduced to its file name, and field
  // values are written as given, so the quotes around a.b come from the event itself.
  EXPECT_EQ(format_line(e, false),
            "1970-01-01T00:00:00.000001Z  WARN yeb_desktop::file_watcher: watch.cpp:42: Key changed "
            "key=\"a.b\" new=1\n");
  EXPECT_NE(format_line(e, true).find("\x1b[33m WARN\x1b[0m"), std::string::npos);
}

TEST(Logging, FullQueueDropsInsteadOfWaiting) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Nobody reads the pipe until the end, so the writer thread soon blocks and the queue fills up.
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  {
    NonBlockingWriter w(fds[1], false, false, /*capacity=*/4);
    base::log::Event e{base::log::Level::Error, "t", std::string_view("m"), {}, {}, "f", 1, 0};
    // Twice the size requested for the pipe, so writing this one message cannot finish until
    // someone reads.
    std::string big(8192, 'x');
    base::log::Event huge{base::log::Level::Error, "t", big, {}, {}, "f", 1, 0};
    w.write(huge);
    for (int i = 0; i < 100; ++i) w.write(e);
    // The queue holds 4 events and the writer is stuck, so nearly all of the 100 are lost; 90
    // leaves some slack for timing.
    EXPECT_GE(w.dropped(), 90u);
    // Reading has to start before stop, since the blocked write cannot finish while the pipe is
    // full.
    std::thread drain([&] {
      char buf[4096];
      while (::read(fds[0], buf, sizeof buf) > 0) {
      }
    });
    w.stop();
    ::close(fds[1]);
    // The reader ends only when read returns 0, which needs the write end closed first; joining
    // earlier would hang.
    drain.join();
  }
  ::close(fds[0]);
}

TEST(LoggingDeathTest, SetUpTwiceStopsTheProcess) {
  // This style runs the test binary anew for the child, which avoids forking a process that may
  // already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TempDir dir;
        ::setenv("Y_LOG_LEVEL", "info", 1);
        auto first = init_logging(dir.path / LOG_FILE_NAME, false);
        if (!first) std::abort();
        BASE_INFO("yeb_desktop", "first line");
        auto second = init_logging(dir.path / LOG_FILE_NAME, false);
      },
      "failed to set global default subscriber");
}

TEST(Logging, SetUpWritesFilteredLinesToTheFile) {
  TempDir dir;
  ::setenv("Y_LOG_LEVEL", "yeb_desktop=info", 1);
  {
    auto guard = init_logging(dir.path / LOG_FILE_NAME, false);
    ASSERT_TRUE(guard.has_value());
    BASE_INFO("yeb_desktop", "kept line", base::log::f("n", 1));
    BASE_DEBUG("yeb_desktop", "filtered line");
    BASE_INFO("other", "other target");
    // Replaces the filter while logging is running: the same kind of debug line is dropped before
    // this call and kept after it.
    ASSERT_TRUE(yeb_log::set_log_level("debug").has_value());
    BASE_DEBUG("yeb_desktop", "after reload");
  }  // the guard writes what is queued
  ::unsetenv("Y_LOG_LEVEL");
  const std::string text = read(dir.path / LOG_FILE_NAME);
  EXPECT_NE(text.find("kept line n=1"), std::string::npos) << text;
  EXPECT_NE(text.find("after reload"), std::string::npos) << text;
  EXPECT_EQ(text.find("filtered line"), std::string::npos) << text;
  EXPECT_EQ(text.find("other target"), std::string::npos) << text;
}

}  // namespace
