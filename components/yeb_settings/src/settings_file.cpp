#include "settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/write_all.h"
#include "json_text.h"
#include "yeb_settings/json_store.h"

namespace yeb_settings::detail {
namespace fs = std::filesystem;
using error::Error;
using error::IoFailure;

namespace {

std::mutex g_hook_mu;
std::function<int()> g_after_truncate;

Error io_error(int err, std::string_view what, const fs::path& path) {
  return Error(IoFailure::from_errno(err, std::string(what) + " " + path.string()));
}

Error io_error(const base::IoError& e, std::string_view what, const fs::path& path) {
  if (e.raw_os_error() != 0) return io_error(e.raw_os_error(), what, path);
  return Error(IoFailure(0, std::string(what) + " " + path.string() + ": " + e.display()));
}

// An open file descriptor holding the whole-file advisory lock while it lives.
class LockedFd {
 public:
  LockedFd() = default;
  explicit LockedFd(int fd) : fd_(fd) {}
  LockedFd(LockedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  LockedFd& operator=(LockedFd&& o) noexcept {
    if (this != &o) {
      close_fd();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~LockedFd() { close_fd(); }
  int get() const { return fd_; }

 private:
  void close_fd() {
    if (fd_ >= 0) {
      flock(fd_, LOCK_UN);
      ::close(fd_);
      fd_ = -1;
    }
  }
  int fd_ = -1;
};

error::Result<LockedFd> open_locked(const fs::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::err(io_error(errno, "open", path));
  LockedFd locked(fd);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return base::err(io_error(errno, "lock", path));
  }
  return locked;
}

error::Result<std::string> read_all(int fd, const fs::path& path) {
  std::string out;
  char buf[65536];
  off_t off = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::err(io_error(errno, "read", path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    off += n;
  }
  return out;
}

error::Result<void> ensure_parent(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return base::err(io_error(ec.value(), "create folder", parent));
  return {};
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A complete file written beside the target and renamed into place, so it is never seen half-made.
error::Result<void> write_copy(const fs::path& target, std::string_view data) {
  if (auto r = base::write_file_atomically(target, data, 0600, std::nullopt,
                                           {.hidden_temporary = false, .sync_folder = true});
      !r)
    return base::err(io_error(r.error(), "write", target));
  return {};
}

// Rewrites the locked file in place: the command-line tools hold their lock on this very inode, so
// it cannot be replaced by a rename. With a `backup`, a complete copy is written there first.
error::Result<void> rewrite_in_place(int fd, std::string_view data, const fs::path& path, fs::path backup) {
  std::function<int()> hook;
  {
    std::lock_guard lk(g_hook_mu);
    hook = g_after_truncate;
  }
  if (auto r = base::write_file_in_place(fd, data,
                                         {.backup = std::move(backup), .after_truncate = std::move(hook)});
      !r)
    return base::err(io_error(r.error(), "write", path));
  return {};
}

// Temporary copies ("<file>.bak.tmp.XXXXXX" and the like, or "<file>.bak.tmp<pid>" from earlier
// versions) are made only while the file's lock is held and renamed away before it is let go, so
// any found while holding it are leftovers of a save that was cut off.
bool is_leftover_suffix(std::string_view rest) {
  if (!rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return rest.size() == 7 && rest[0] == '.' &&
         std::all_of(rest.begin() + 1, rest.end(), [](char c) { return base::ascii::is_alnum(c); });
}

void remove_leftovers(const fs::path& path) {
  const std::string prefix = path.filename().native() + ".";
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::size_t tmp = name.rfind(".tmp");
    if (tmp == std::string::npos) continue;
    if (!is_leftover_suffix(std::string_view(name).substr(tmp + 4))) continue;
    ::unlink(it->path().c_str());
  }
}

// The whole safe write, with the file already open for writing and locked.
error::Result<void> write_locked(int fd, const fs::path& path, std::string_view data) {
  remove_leftovers(path);
  return rewrite_in_place(fd, data, path, backup_path(path));
}

// Parses the locked file's content; when it does not parse but a complete copy of an interrupted
// save is there, the file is restored from that copy.
error::Result<Map> parse_or_recover(const std::string& content, const fs::path& path) {
  remove_leftovers(path);
  fs::path bak = backup_path(path);
  auto parsed = parse_settings(content);
  if (parsed) {
    if (path_exists(bak)) ::unlink(bak.c_str());  // left by a save that finished its main write
    return parsed;
  }
  int bfd = ::open(bak.c_str(), O_RDONLY | O_CLOEXEC);
  if (bfd < 0) return parsed;
  auto saved = read_all(bfd, bak);
  ::close(bfd);
  if (!saved) return parsed;
  auto map = parse_settings(*saved);
  if (!map) return parsed;
  int wfd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (wfd >= 0) {
    if (rewrite_in_place(wfd, *saved, path, {})) ::unlink(bak.c_str());
    ::close(wfd);
  }
  return map;
}

// A free name beside the file for a copy of content that must not be lost.
fs::path aside_path(const fs::path& path) {
  fs::path base = path;
  base += ".unreadable-" + std::to_string(std::time(nullptr));
  fs::path p = base;
  for (int n = 1; path_exists(p); ++n) {
    p = base;
    p += "-" + std::to_string(n);
  }
  return p;
}

}  // namespace

fs::path backup_path(const fs::path& path) {
  fs::path p = path;
  p += ".bak";
  return p;
}

void set_after_truncate_hook(std::function<int()> hook) {
  std::lock_guard lk(g_hook_mu);
  g_after_truncate = std::move(hook);
}

error::Result<Map> read_settings(const fs::path& path) {
  BASE_TRY(ensure_parent(path));
  std::unique_lock file_lock(SETTINGS_FILE_LOCK());
  if (!path_exists(path)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      LockedFd guard(fd);
      while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return base::err(io_error(errno, "lock", path));
      }
      if (auto r = base::write_all(fd, "{}"); !r) return base::err(io_error(r.error(), "write", path));
      return Map{};
    }
    if (errno != EEXIST) return base::err(io_error(errno, "create", path));
  }
  auto fd = BASE_TRY(open_locked(path, O_RDONLY, 0));
  auto content = BASE_TRY(read_all(fd.get(), path));
  return parse_or_recover(content, path);
}

error::Result<void> write_settings(const fs::path& path, const Map& map) {
  return write_settings(path, [&] { return to_pretty(Json(map)); });
}

error::Result<void> write_settings(const fs::path& path,
                                   const std::function<error::Result<std::string>()>& render) {
  BASE_TRY(ensure_parent(path));
  std::unique_lock file_lock(SETTINGS_FILE_LOCK());
  auto fd = BASE_TRY(open_locked(path, O_WRONLY | O_CREAT, 0600));
  // Rendered before the file is changed: a value the writer rejects leaves the file as it was.
  auto text = BASE_TRY(render());
  return write_locked(fd.get(), path, text);
}

error::Result<void> update_settings(const fs::path& path, const std::function<void(Map&)>& change,
                                    const std::function<std::optional<Map>()>& fallback) {
  BASE_TRY(ensure_parent(path));
  std::unique_lock file_lock(SETTINGS_FILE_LOCK());
  bool existed = path_exists(path);
  auto fd = BASE_TRY(open_locked(path, O_RDWR | O_CREAT, 0600));
  Map map;
  if (existed) {
    auto content = BASE_TRY(read_all(fd.get(), path));
    auto parsed = parse_or_recover(content, path);
    if (parsed) {
      map = std::move(*parsed);
    } else {
      std::optional<Map> base_map = fallback ? fallback() : std::nullopt;
      if (!base_map) return base::err(std::move(parsed).error());
      if (!content.empty()) {
        // Keep what the user had before it is written over.
        fs::path aside = aside_path(path);
        BASE_TRY(write_copy(aside, content));
        BASE_WARN("yeb_settings", "Set aside unreadable settings file",
                  base::log::dbg("path", aside.string()), base::log::f("size", content.size()));
      }
      map = std::move(*base_map);
    }
  }
  change(map);
  auto text = BASE_TRY(to_pretty(Json(map)));
  return write_locked(fd.get(), path, text);
}

error::Result<SetAside> set_aside(const fs::path& path) {
  std::unique_lock file_lock(SETTINGS_FILE_LOCK());
  auto fd = BASE_TRY(open_locked(path, O_RDONLY, 0));
  auto content = BASE_TRY(read_all(fd.get(), path));
  SetAside out;
  out.size = content.size();
  if (content.empty()) return out;
  fs::path aside = aside_path(path);
  BASE_TRY(write_copy(aside, content));
  out.copy = aside;
  return out;
}

}  // namespace yeb_settings::detail
