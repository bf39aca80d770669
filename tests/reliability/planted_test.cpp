// The desktop binary run as a second user with TMPDIR on a shared, world-writable folder in which
// another user planted links, files and folders at the names the application uses. Root passes
// every permission check, so the application runs as an unprivileged user for these.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Child;

constexpr uid_t VICTIM = 65534;
constexpr gid_t VICTIM_GROUP = 65534;
const char* const SETPRIV = "/usr/bin/setpriv";

// home and run belong to the victim (mode 0700); shared is the world-writable temporary folder
// (mode 1777) that belongs to root, the other user here.
class SharedTmp {
 public:
  SharedTmp() {
    std::string pattern = std::string(P_tmpdir) + "/torvo-planted-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    for (const auto& d : {home(), run()}) {
      fs::create_directory(d);
      ::chmod(d.c_str(), 0700);
      give_to_victim(d);
    }
    fs::create_directory(shared());
    ::chmod(shared().c_str(), 01777);
  }
  ~SharedTmp() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path home() const { return root_ / "home"; }
  fs::path shared() const { return root_ / "shared"; }
  fs::path run() const { return root_ / "run"; }
  const fs::path& root_path() const { return root_; }

  static void give_to_victim(const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), VICTIM, VICTIM_GROUP), 0) << p;
  }

  std::vector<std::string> env() const {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      const auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    vars.erase("DBUS_SESSION_BUS_ADDRESS");
    vars["HOME"] = home();
    vars["TMPDIR"] = shared();
    vars["XDG_RUNTIME_DIR"] = run();
    vars["Y_LOG_LEVEL"] = "info";
    vars["NO_COLOR"] = "1";
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
  }

  std::unique_ptr<Child> start_as_victim() const {
    std::string error;
    auto c = Child::start(
        SETPRIV,
        {"--reuid=" + std::to_string(VICTIM), "--regid=" + std::to_string(VICTIM_GROUP), "--clear-groups",
         "--", torvo_test_harness::binary_path("torvo_cli_desktop").string(), "--no-dashboard"},
        env(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }

 private:
  fs::path root_;
};

// What a path is: kind, owner, mode, and for a file its content, for a folder its entries.
std::string describe(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  std::ostringstream out;
  out << "uid=" << st.st_uid << " mode=" << std::oct << (st.st_mode & 07777) << std::dec;
  if (S_ISLNK(st.st_mode)) {
    out << " link to " << fs::read_symlink(p).string();
  } else if (S_ISDIR(st.st_mode)) {
    out << " dir:";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) out << " " << n;
  } else {
    std::ifstream in(p);
    out << " file: " << std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out.str();
}

// Polls `done` until it holds or 30 seconds pass.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool is_socket_file(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

struct Plant {
  const char* name;
  // Plants in the sandbox; returns the paths that must stay as they were.
  std::function<std::vector<fs::path>(const SharedTmp&)> plant;
  // The application then logs into, or binds its sockets in, the victim's own run folder.
  bool logs_fall_back;
  bool sockets_fall_back;
};

TEST(PlantedByAnotherUser, RefusedAndLeftAloneWhileTheApplicationFallsBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as one user and running as another needs root";
  if (::access(SETPRIV, X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";

  const Plant plants[] = {
      {"a link in the other user's log folder to a file of the victim",
       [](const SharedTmp& t) -> std::vector<fs::path> {
         const fs::path victim_file = t.home() / "notes.txt";
         std::ofstream(victim_file) << "precious";
         ::chmod(victim_file.c_str(), 0644);
         SharedTmp::give_to_victim(victim_file);
         const fs::path dir = t.shared() / "torvo-clilog";
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0777);
         fs::create_symlink(victim_file, dir / "yeb_desktop.log");
         return {victim_file, dir, dir / "yeb_desktop.log"};
       },
       true, false},
      {"a log file the other user made and can read",
       [](const SharedTmp& t) -> std::vector<fs::path> {
         const fs::path dir = t.shared() / "torvo-clilog";
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0777);
         std::ofstream(dir / "yeb_desktop.log") << "";
         ::chmod((dir / "yeb_desktop.log").c_str(), 0666);
         return {dir, dir / "yeb_desktop.log"};
       },
       true, false},
      {"the socket folder as a link to the victim's documents",
       [](const SharedTmp& t) -> std::vector<fs::path> {
         const fs::path docs = t.home() / "Documents";
         fs::create_directory(docs);
         ::chmod(docs.c_str(), 0755);
         SharedTmp::give_to_victim(docs);
         fs::create_symlink(docs, t.shared() / "torvorun");
         return {docs, t.shared() / "torvorun"};
       },
       false, true},
      {"the socket folder made by the other user, open to all",
       [](const SharedTmp& t) -> std::vector<fs::path> {
         const fs::path dir = t.shared() / "torvorun";
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0777);
         return {dir};
       },
       false, true},
  };

  for (const auto& p : plants) {
    SCOPED_TRACE(p.name);
    SharedTmp t;
    const auto watched = p.plant(t);
    std::vector<std::string> before;
    for (const auto& w : watched) before.push_back(describe(w));

    auto app = t.start_as_victim();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->wait_for_line("Main loop running", std::chrono::milliseconds(30'000)))
        << app->out() << app->err();
    const fs::path sockets = (p.sockets_fall_back ? t.run() : t.shared()) / "torvorun";
    // The sockets are bound by tasks of their own; the line above may come first.
    EXPECT_TRUE(eventually(
        [&] { return is_socket_file(sockets / "desktop.sock") && is_socket_file(sockets / "remote.sock"); }));
    EXPECT_TRUE(is_socket_file(sockets / "desktop.sock")) << describe(sockets);
    EXPECT_TRUE(is_socket_file(sockets / "remote.sock")) << describe(sockets);
    const fs::path logs = (p.logs_fall_back ? t.run() : t.shared()) / "torvo-clilog";
    EXPECT_NE(describe(logs / "yeb_desktop.log").find("uid=65534 mode=600 file: "), std::string::npos)
        << describe(logs / "yeb_desktop.log");
    app->stop();
    const std::string out = app->out() + app->err();
    EXPECT_NE(out.find(p.logs_fall_back ? "Log folder refused, using the fallback"
                                        : "Socket folder refused, using the fallback"),
              std::string::npos)
        << out;

    for (size_t i = 0; i < watched.size(); ++i) EXPECT_EQ(describe(watched[i]), before[i]) << watched[i];
  }
}

TEST(PlantedByAnotherUser, RefusedFallbackIsAClearError) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as one user and running as another needs root";
  if (::access(SETPRIV, X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  SharedTmp t;
  const fs::path planted = t.shared() / "torvo-clilog";
  fs::create_directory(planted);
  ::chmod(planted.c_str(), 0777);
  // Even the victim's private run folder holds a link at the name, put there by root.
  const fs::path elsewhere = t.root_path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_symlink(elsewhere, t.run() / "torvo-clilog");

  auto app = t.start_as_victim();
  ASSERT_TRUE(app);
  const auto status = app->wait(std::chrono::milliseconds(30'000));
  EXPECT_FALSE(status.success()) << status.describe();
  const std::string err = app->err();
  EXPECT_NE(err.find("Unable to set up the log folder: refusing the fallback folder \"" +
                     (t.run() / "torvo-clilog").string() +
                     "\": it is a link or not a directory, after refusing the folder \"" + planted.string() +
                     "\": it belongs to another user (uid 0)"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
