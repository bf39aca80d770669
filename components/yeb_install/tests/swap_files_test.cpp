#include "yeb_install/swap_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "yeb_os_shim/env.h"

namespace {

namespace fs = std::filesystem;
namespace swap_files = yeb_install::swap_files;
using Vars = std::map<std::string, std::string>;

constexpr std::string_view NEW_BUILD = "new build\n";
constexpr std::string_view NEW_BUILD_SHA256 =
    "288765569ab03c0fbf107b0f870fb74c42fff3d4b295613911a955cf8e967492";
constexpr std::string_view OLD_BUILD = "old build\n";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Every entry under `dir` with its type, mode and owner, a regular file's bytes and a link's target:
// what a refused swap must leave exactly as it was.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).native();
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) {
      out[name] = "gone";
      continue;
    }
    std::ostringstream entry;
    entry << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid;
    if (S_ISREG(st.st_mode)) entry << " " << read(e.path());  // never a FIFO's or a device's
    if (S_ISLNK(st.st_mode)) entry << " -> " << fs::read_symlink(e.path()).native();
    out[name] = entry.str();
  }
  return out;
}

// Whether anything opens `path` (for reading, writing or listing; not a bare O_PATH handle) while
// it is watched. The kernel queues the event before the open returns, so a check right after the
// command has returned sees every open the command made.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path;
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool opened() const {
    alignas(inotify_event) char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
};

// The write side of a FIFO, opened from a thread of its own: a command that opens the FIFO for
// reading then goes on (and is caught by an OpenWatch) instead of blocking the test for ever.
class FifoWriter {
 public:
  explicit FifoWriter(fs::path fifo)
      : fifo_(std::move(fifo)), thread_([this] {
          // Returns once a reader has the FIFO open.
          const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }) {}
  // After the verdict: a reader of the test's own lets the writer's open return.
  ~FifoWriter() {
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (fd >= 0) ::close(fd);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  fs::path fifo_;
  std::thread thread_;
};

// An installed AppImage in a folder of its own and a verified download in a private folder, as the
// update leaves them for the swap command. Run as root, the command has root's rights on behalf of
// an ordinary user, who owns the download; otherwise the user is this one.
struct SwapFiles : ::testing::Test {
  fs::path root, apps, app, downloads, download;
  const bool as_root = ::geteuid() == 0;
  const uid_t asker = as_root ? 65534 : ::geteuid();

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "swap-files-XXXXXX").native();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = fs::canonical(tmpl);  // the command refuses a link anywhere on its paths
    apps = root / "apps";
    app = apps / "Torvo_CLI.AppImage";
    downloads = root / "download";
    download = downloads / "Torvo_CLI.AppImage";
    fs::create_directories(apps);
    fs::create_directories(downloads);
    write(app, OLD_BUILD);
    fs::permissions(app, fs::perms(0750));
    write(download, NEW_BUILD);
    give_to_asker(download);
  }
  void TearDown() override { fs::remove_all(root); }

  void give_to_asker(const fs::path& p) const {
    if (as_root) {
      ASSERT_EQ(::lchown(p.c_str(), asker, asker), 0) << p;
    }
  }

  // What pkexec and the AppImage runtime give the command: who asked, and the file that runs.
  Vars environment(const fs::path& appimage) const {
    return {{"APPIMAGE", appimage.native()}, {"PKEXEC_UID", std::to_string(asker)}};
  }

  // The command as the program's main runs it for "<program> _ swap-files ...".
  struct Ran {
    int status;
    std::string out;
  };
  static Ran run(std::string_view sha256, const fs::path& from, const fs::path& to, Vars vars) {
    const auto words = swap_files::arguments(sha256, from, to);
    EXPECT_EQ(words.front(), "_");
    testing::internal::CaptureStdout();
    const int status = swap_files::run_internal_command(std::span(words).subspan(1),
                                                        yeb_os_shim::env::Env::from_fake(std::move(vars)));
    return {status, testing::internal::GetCapturedStdout()};
  }
};

TEST_F(SwapFiles, PutsTheVerifiedDownloadInPlaceWithTheAppImagesModeAndOwner) {
  struct stat before {};
  ASSERT_EQ(::stat(app.c_str(), &before), 0);
  const Ran ran = run(NEW_BUILD_SHA256, download, app, environment(app));
  EXPECT_EQ(ran.out, "success\n");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(read(app), NEW_BUILD);
  struct stat now {};
  ASSERT_EQ(::stat(app.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0750u);
  EXPECT_EQ(now.st_uid, before.st_uid);  // not the user's file now, when the old one was not
  EXPECT_EQ(now.st_gid, before.st_gid);
  EXPECT_EQ(tree(apps).size(), 1u);  // no copy, no old file
  EXPECT_EQ(read(download), NEW_BUILD);
}

// Run with raised rights, it replaces only the AppImage it runs from, when that is a plain file the
// update installed, with a regular file of the user who asked, both reached without a link, and only
// with what matches the digest. Nothing else is ever opened for reading, and every file stays as it
// was.
TEST_F(SwapFiles, RefusesWhatItWasNotAskedToReplace) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path others = elsewhere / "Torvo_CLI.AppImage";
  write(others, "someone else's\n");
  fs::create_symlink(download, downloads / "link.AppImage");
  fs::create_symlink(downloads, root / "download-link");
  fs::create_symlink(others, apps / "Linked.AppImage");
  fs::create_symlink(apps, root / "apps-link");
  const fs::path folder = downloads / "folder.AppImage";
  fs::create_directories(folder);
  give_to_asker(folder);
  const fs::path fifo = downloads / "fifo.AppImage";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  give_to_asker(fifo);
  // A device that reads like a file; only root may make one, and a container may forbid even that.
  const fs::path device = downloads / "zero.AppImage";
  const bool have_device = as_root && ::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
  if (have_device) give_to_asker(device);
  const fs::path set_uid = apps / "SetUid.AppImage";
  const fs::path set_gid = apps / "SetGid.AppImage";
  const fs::path two_names = apps / "TwoNames.AppImage";
  const std::pair<fs::path, mode_t> installed[] = {{set_uid, 04755}, {set_gid, 02755}, {two_names, 0755}};
  for (const auto& [path, mode] : installed) {
    write(path, OLD_BUILD);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  fs::create_hard_link(two_names, elsewhere / "second name");

  struct Case {
    const char* name;
    std::string sha256;
    fs::path download;
    fs::path appimage;
    Vars vars;
    std::string refusal;           // the beginning of the failure text
    bool download_unread = false;  // not the user's regular file: never opened for reading
  };
  const std::string sha(NEW_BUILD_SHA256);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Vars stranger = environment(app);
  stranger["PKEXEC_UID"] = std::to_string(asker + 1);
  Vars not_appimage = environment(app);
  not_appimage.erase("APPIMAGE");
  std::vector<Case> cases = {
      {"a digest in upper case", upper, download, app, environment(app),
       "the expected digest is not a SHA-256 digest"},
      {"another file's digest", std::string(64, 'a'), download, app, environment(app),
       "the download does not match its digest. Expected: " + std::string(64, 'a') + ", Actual: " + sha},
      {"a relative download", sha, "download/Torvo_CLI.AppImage", app, environment(app),
       "the download and the AppImage must be named by absolute paths"},
      {"a dot-dot in the AppImage's path", sha, download, apps / ".." / "apps" / "Torvo_CLI.AppImage",
       environment(apps / ".." / "apps" / "Torvo_CLI.AppImage"),
       "the download and the AppImage must be named by absolute paths"},
      {"a target other than the running AppImage", sha, download, others, environment(app),
       "only the AppImage this command runs from can be replaced"},
      {"no running AppImage", sha, download, app, not_appimage,
       "the swap runs only from an AppImage, and APPIMAGE is not set"},
      {"a download that is a link", sha, downloads / "link.AppImage", app, environment(app),
       "the download is not a regular file", true},
      {"a download reached through a linked folder", sha, root / "download-link" / "Torvo_CLI.AppImage", app,
       environment(app), "cannot open the download: ", true},
      {"a download that is a folder", sha, folder, app, environment(app),
       "the download is not a regular file", true},
      {"a download that is a FIFO", sha, fifo, app, environment(app), "the download is not a regular file",
       true},
      {"another user's download", sha, download, app, stranger, "the download belongs to another user", true},
      {"an AppImage that is a link", sha, download, apps / "Linked.AppImage",
       environment(apps / "Linked.AppImage"), "the AppImage is not a regular file"},
      {"an AppImage reached through a linked folder", sha, download,
       root / "apps-link" / "Torvo_CLI.AppImage", environment(root / "apps-link" / "Torvo_CLI.AppImage"),
       "cannot open the AppImage's folder: "},
      {"no AppImage there", sha, download, apps / "Missing.AppImage", environment(apps / "Missing.AppImage"),
       "cannot find the AppImage: "},
      {"a set-user-ID AppImage", sha, download, set_uid, environment(set_uid),
       "the AppImage has a set-user-ID or set-group-ID bit"},
      {"a set-group-ID AppImage", sha, download, set_gid, environment(set_gid),
       "the AppImage has a set-user-ID or set-group-ID bit"},
      {"an AppImage with a second name", sha, download, two_names, environment(two_names),
       "the AppImage has more than one name"},
  };
  if (have_device) {
    cases.push_back({"a download that is a device", sha, device, app, environment(app),
                     "the download is not a regular file", true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = tree(root);
    std::optional<OpenWatch> watch;
    if (c.download_unread) watch.emplace(c.download);
    std::optional<FifoWriter> writer;
    if (c.download == fifo) writer.emplace(fifo);
    const Ran ran = run(c.sha256, c.download, c.appimage, c.vars);
    EXPECT_EQ(ran.status, 1);
    // The whole line, or its beginning where the system's message follows.
    EXPECT_TRUE(ran.out.starts_with(c.refusal + (c.refusal.ends_with(": ") ? "" : "\n"))) << ran.out;
    if (watch) {
      EXPECT_FALSE(watch->opened()) << "the command opened " << c.download;
    }
    EXPECT_EQ(tree(root), before);  // bytes, modes and owners as they were, nothing staged left
  }
}

TEST_F(SwapFiles, UnknownInternalCommandIsRefused) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(swap_files::run_internal_command(std::vector<std::string>{"finish-update"},
                                             yeb_os_shim::env::Env::from_fake(environment(app))),
            2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown internal command\n");
}

}  // namespace
