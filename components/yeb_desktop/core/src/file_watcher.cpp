/*
 * Watches the folders of the settings file and the halfpost file, and passes changes on to the
 * running process and to the callbacks in Outputs. A FolderWatcher thread turns inotify records
 * into FsEvents; setup_listeners queues them, and watcher_task takes them off one at a time and
 * runs SettingsWatcher::handle as a blocking job. handle compares each newly read file with last_,
 * the content of the previous good read, so initialize must fill last_ before the task starts.
 * Watches are placed before that first read, so a change in between waits in the queue.
 */
#include "yeb_desktop/core/file_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "base/async/mpsc.h"
#include "base/log.h"
#include "base/write_all.h"
#include "yeb_settings/json_store.h"
#include "yeb_util/directories.h"

namespace yeb_desktop::core::file_watcher {

namespace fs = std::filesystem;
using base::IoError;

namespace {

const char* kind_name(EventKind k) {
  switch (k) {
    case EventKind::Any:
      return "Any";
    case EventKind::Access:
      return "Access";
    case EventKind::Create:
      return "Create";
    case EventKind::Modify:
      return "Modify";
    case EventKind::Remove:
      return "Remove";
    case EventKind::Other:
      return "Other";
  }
  // Covers values outside the enumerators; running off the end of the function would be undefined
  // behaviour.
  return "Other";
}

const char* modify_name(ModifyKind k) {
  switch (k) {
    case ModifyKind::Any:
      return "Any";
    case ModifyKind::Data:
      return "Data";
    case ModifyKind::Metadata:
      return "Metadata";
    case ModifyKind::Name:
      return "Name";
    case ModifyKind::Other:
      return "Other";
  }
  return "Other";
}

std::string compact(const Json& j) { return j.dump(); }

// Renders as its text, unquoted.
struct Raw {
  std::string text;
  void debug_fmt(base::Formatter& f) const { f.write(text); }
};

// Compares paths as written, without resolving links or dots. It matches because events carry the
// watched folder joined with the file name: watching "/c" for "/c/s.json" reports "/c/s.json"
// again.
bool names(const FsEvent& e, const fs::path& p) {
  for (const auto& q : e.paths) {
    if (q == p) return true;
  }
  return false;
}

}  // namespace

void FsEvent::debug_fmt(base::Formatter& f) const {
  std::vector<std::string> ps;
  for (const auto& p : paths) ps.push_back(p.string());
  std::string kind_text = kind_name(kind);
  // Only Modify has a detail, as in "Modify(Data)"; for other kinds the modify field is ignored.
  if (kind == EventKind::Modify) kind_text += std::string("(") + modify_name(modify) + ")";
  f.debug_struct("Event").field("kind", Raw{kind_text}).field("paths", ps).finish();
}

// ---- folder watcher ----

struct FolderWatcher::State {
  int fd = -1;
  // A pipe that ends the thread: poll waits without a timeout, so the destructor writes to wake[1]
  // to wake it through wake[0].
  int wake[2] = {-1, -1};
  Callback cb;
  // Guards folders only, which watch fills on the caller's thread while the reader looks things
  // up. fd, wake and cb are set before the thread starts and stay unchanged until it has been
  // joined.
  std::mutex mu;
  std::map<int, fs::path> folders;  // watch descriptor -> folder
  std::thread thread;
};

FolderWatcher::FolderWatcher(std::shared_ptr<State> s) : state_(std::move(s)) {}

base::Result<std::unique_ptr<FolderWatcher>, IoError> FolderWatcher::create(Callback cb) {
  auto s = std::make_shared<State>();
  s->cb = std::move(cb);
  s->fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (s->fd < 0) return base::err(IoError::last_os_error());
  if (::pipe2(s->wake, O_CLOEXEC) != 0) {
    // Taken before close, which may overwrite errno. The descriptor is closed by hand because
    // State has no destructor.
    auto e = IoError::last_os_error();
    ::close(s->fd);
    return base::err(std::move(e));
  }
  // The thread keeps its own reference to the state. cb runs on this thread and must not destroy
  // the watcher, because the destructor would then join its own thread.
  s->thread = std::thread([s] {
    // Aligned because records are read in place through an inotify_event pointer.
    alignas(inotify_event) char buf[16 * 1024];
    while (true) {
      pollfd pfds[2] = {{s->fd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
      if (::poll(pfds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        s->cb(base::err(IoError::last_os_error()));
        return;
      }
      // Tested before the inotify descriptor is read, so a stop wins over waiting events, which
      // are dropped.
      if (pfds[1].revents != 0) return;
      const ssize_t n = ::read(s->fd, buf, sizeof buf);
      if (n < 0) {
        // The descriptor does not block, so a read that finds nothing goes back to poll.
        if (errno == EAGAIN || errno == EINTR) continue;
        s->cb(base::err(IoError::last_os_error()));
        continue;
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // Moves on before any continue below can skip the rest. Records vary in length: a 16-byte
        // header with a name field of 16 bytes takes 32.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        // An overflow record belongs to no folder, so it has to be handled before the lookup by
        // descriptor.
        if (ev->mask & IN_Q_OVERFLOW) {
          s->cb(base::err(IoError(base::IoErrorKind::Other, "event queue overflowed")));
          continue;
        }
        if (ev->len == 0 || (ev->mask & IN_ISDIR)) continue;  // the folder itself, or a subfolder
        fs::path folder;
        {
          std::lock_guard lock(s->mu);
          auto it = s->folders.find(ev->wd);
          if (it == s->folders.end()) continue;
          // Copied out so that cb runs without the lock, and may therefore call watch.
          folder = it->second;
        }
        const fs::path path = folder / ev->name;
        // One event per reported change, as several flags may come in one record.
        auto emit = [&](EventKind k, ModifyKind m) { s->cb(FsEvent{k, m, {path}}); };
        if (ev->mask & IN_CREATE) emit(EventKind::Create, ModifyKind::Any);
        // Both sides of a rename count, so a new file moved over the watched name is reported
        // under that name.
        if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO)) emit(EventKind::Modify, ModifyKind::Name);
        if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) emit(EventKind::Modify, ModifyKind::Data);
        if (ev->mask & IN_ATTRIB) emit(EventKind::Modify, ModifyKind::Metadata);
        if (ev->mask & IN_DELETE) emit(EventKind::Remove, ModifyKind::Any);
      }
    }
  });
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(s)));
}

FolderWatcher::~FolderWatcher() {
  (void)base::write_all_errno(state_->wake[1], "x", 1);
  // The descriptors are closed only after the join; otherwise the thread could poll a number that
  // has already been reused.
  if (state_->thread.joinable()) state_->thread.join();
  ::close(state_->fd);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

base::Result<void, IoError> FolderWatcher::watch(const fs::path& folder) {
  // The folder is watched, not the file, because a save-by-rename puts a new file in place and a
  // watch on the old one would miss it. The mask leaves out opens, reads and read-only closes, so
  // reading the settings does not trigger further events.
  const int wd = ::inotify_add_watch(state_->fd, folder.c_str(),
                                     IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_DELETE | IN_ONLYDIR);
  if (wd < 0) return base::err(IoError::last_os_error());
  std::lock_guard lock(state_->mu);
  // Adding the same folder again yields the same descriptor, so two files in one folder share an
  // entry and their events are not doubled.
  state_->folders[wd] = folder;
  return {};
}

// ---- comparison ----

bool json_equal(const Json& a, const Json& b) {
  // Plain == on numbers treats 1 and 1.0 as equal. Here an integer and a float differ, while
  // signed and unsigned integers of the same value stay equal.
  const bool a_int = a.is_number_integer();  // signed or unsigned
  const bool b_int = b.is_number_integer();
  if (a.is_number() && b.is_number()) {
    if (a_int != b_int) return false;
    return a == b;
  }
  // Must follow the number branch, since signed and unsigned integers are different types.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      // Recurses instead of using ==, so that 1 against 1.0 is also noticed deep inside a value.
      if (other == b.end() || !json_equal(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

void json_map_diff(const Map& old_map, const Map& new_map, const Outputs& out) {
  // Changed and removed keys are reported first, added ones after. From {a:1, b:2} to {a:1, c:3}
  // this calls removed for b, then added for c, and nothing for a. Callbacks that are not set are
  // skipped.
  for (const auto& [key, old_value] : old_map) {
    auto it = new_map.find(key);
    if (it != new_map.end()) {
      if (!json_equal(old_value, it->second)) {
        BASE_DEBUG(TARGET, "Setting change", base::log::f("key", key),
                   base::log::disp("old", compact(old_value)), base::log::disp("new", compact(it->second)));
        if (out.changed) out.changed(key, old_value, it->second);
      }
    } else {
      BASE_DEBUG(TARGET, "Setting removed", base::log::f("key", key),
                 base::log::disp("value", compact(old_value)));
      if (out.removed) out.removed(key, old_value);
    }
  }
  for (const auto& [key, new_value] : new_map) {
    if (old_map.count(key) != 0) continue;
    BASE_DEBUG(TARGET, "Setting added", base::log::f("key", key),
               base::log::disp("value", compact(new_value)));
    if (out.added) out.added(key, new_value);
  }
}

// ---- reading ----

base::Result<std::optional<Map>, ReadError> read_settings_file(const fs::path& path) {
  // Held until return, so code in this process that takes the same lock cannot touch the file
  // during the read.
  std::unique_lock process_lock(yeb_settings::SETTINGS_FILE_LOCK());
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is an empty optional, not an error, so callers can tell it from an unreadable
    // one.
    if (errno == ENOENT) return std::optional<Map>();
    return base::err(ReadError{IoError::last_os_error().display()});
  }
  // The command-line tools lock the file itself while they write it.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = IoError::last_os_error();
      ::close(fd);
      return base::err(ReadError{e.display()});
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  Json j = Json::parse(text, nullptr, false);
  // An empty file ends here as well, since empty text is not valid JSON.
  if (j.is_discarded()) return base::err(ReadError{"invalid JSON in settings file"});
  if (!j.is_object()) return base::err(ReadError{"settings file is not a JSON object"});
  return std::optional<Map>(j.get<Map>());
}

// ---- the task's handling ----

namespace {

// The running process follows the file: what another program (the command-line tools, an editor)
// changed in it takes effect here at once, a telemetry opt-out included. Only the keys the file
// changed are taken over, so a change of this process that has not reached the file yet stays.
void follow_file(const Map& before, const Map& after) {
  auto& data = yeb_settings::SETTINGS_DATA();
  std::unique_lock lock(data.lock);
  // No settings are held in memory, so there is nothing to update.
  if (!data.map) return;
  for (const auto& [key, value] : before) {
    if (after.find(key) == after.end()) data.map->erase(key);
  }
  for (const auto& [key, value] : after) {
    auto it = before.find(key);
    if (it == before.end() || !json_equal(it->second, value)) (*data.map)[key] = value;
  }
}

}  // namespace

SettingsWatcher::SettingsWatcher(std::optional<fs::path> settings_path, std::optional<fs::path> cookie_path,
                                 Outputs out)
    : settings_path_(std::move(settings_path)), cookie_path_(std::move(cookie_path)), out_(std::move(out)) {}

void SettingsWatcher::initialize() {
  if (!settings_path_) return;
  auto r = read_settings_file(*settings_path_);
  if (!r) {
    // last_ stays empty after a failure or when the file is missing, so the first good read later
    // reports all its keys as added.
    BASE_ERROR(TARGET, "failed to initialize settings", base::log::disp("err", r.error().message));
  } else if (*r) {
    last_ = std::move(**r);
  }
}

bool SettingsWatcher::handle(const FsEvent& event) {
  BASE_TRACE(TARGET, "Settings event", base::log::dbg("event", event));
  if (settings_path_ && names(event, *settings_path_) &&
      (event.kind == EventKind::Create || event.kind == EventKind::Modify)) {
    auto r = read_settings_file(*settings_path_);
    if (!r) {
      // last_ is left alone, so the next good read is compared with the last content that could be
      // read.
      BASE_ERROR(TARGET, "Failed to get settings", base::log::disp("err", r.error().message));
    } else if (*r) {
      BASE_DEBUG(TARGET, "Settings file changed");
      Map next = std::move(**r);
      // The settings in memory are updated before pages and callbacks hear of it, so that what
      // they look up is already new.
      follow_file(last_, next);
      std::optional<std::string> blob;
      try {
        blob = Json(next).dump();
      } catch (const std::exception&) {
        // text that is not UTF-8 cannot become JSON text: the pages get the notice without it
      }
      // Called after each good read, even when no value differs, so one save that causes several
      // events notifies several times. A false result ends the watching, before last_ is replaced.
      if (out_.notify_pages && !out_.notify_pages(blob)) return false;
      json_map_diff(last_, next, out_);
      // Moved only now, because the comparison above still needs both maps.
      last_ = std::move(next);
    }
    // A missing file is the middle of a save-by-rename: the file that replaces it is read then.
  }
  if (cookie_path_ && names(event, *cookie_path_) &&
      (event.kind == EventKind::Create ||
       (event.kind == EventKind::Modify &&
        (event.modify == ModifyKind::Any || event.modify == ModifyKind::Data ||
         event.modify == ModifyKind::Name)))) {
    // Reached for creation, content and rename events. A change of metadata alone is left out,
    // though the settings branch above does read again for it.
    BASE_DEBUG(TARGET, "Halfpost file changed");
    if (out_.halfpost) out_.halfpost();
  }
  return true;
}

// ---- set-up ----

namespace {

std::optional<fs::path> watch_parent(FolderWatcher& w,
                                     base::Result<fs::path, yeb_util::directories::DirectoryError> path,
                                     const char* path_failed, const char* dir_failed, const char* watching,
                                     const char* watch_failed) {
  if (!path) {
    BASE_ERROR(TARGET, path_failed, base::log::disp("err", path.error()));
    return std::nullopt;
  }
  // A bare file name has no parent, and the empty path could not be watched.
  const fs::path folder = path->parent_path();
  if (folder.empty()) {
    BASE_ERROR(TARGET, dir_failed);
    return std::nullopt;
  }
  if (auto r = w.watch(folder); !r) {
    BASE_ERROR(TARGET, watch_failed, base::log::disp("err", r.error()));
    // An empty result switches off handling for this file only; the other one is still watched.
    return std::nullopt;
  }
  BASE_TRACE(TARGET, watching, base::log::f("path", folder.string()));
  return *path;
}

}  // namespace

namespace {

// Owns the watch, the queue and the state for as long as it runs. The blocking jobs borrow the
// state through a plain pointer: the frame keeps it alive while they run.
base::Task<void> watcher_task(std::shared_ptr<FolderWatcher> watcher, base::mpsc::Receiver<FsEvent> rx,
                              std::shared_ptr<SettingsWatcher> state) {
  SettingsWatcher* st = state.get();
  while (true) {
    std::optional<FsEvent> ev = co_await rx.recv();
    if (!ev) break;
    // The event lives in this frame while the job uses it through ep. The loop waits for each job
    // to finish, so handle never runs twice at once and last_ needs no lock.
    FsEvent e = std::move(*ev);
    const FsEvent* ep = &e;
    const bool go_on = co_await base::blocking([st, ep] { return st->handle(*ep); });
    // Ending the loop lets go of the watcher; when its last owner is gone, the destructor stops
    // the thread.
    if (!go_on) break;
  }
  (void)watcher;
}

}  // namespace

base::Task<void> setup_listeners(Outputs out) {
  auto [tx, rx] = base::mpsc::unbounded_channel<FsEvent>();
  // This callback runs on the watch thread, so it only logs or queues; the file is read later by
  // the task. It owns the sending end, so the queue stays open as long as the watcher exists.
  auto created = FolderWatcher::create([tx = std::move(tx)](base::Result<FsEvent, IoError> ev) mutable {
    if (!ev) {
      BASE_ERROR(TARGET, "notify watcher", base::log::disp("err", ev.error()));
      return;
    }
    if (auto sent = tx.send(std::move(*ev)); !sent) {
      BASE_ERROR(TARGET, "failed to send notify event", base::log::disp("err", sent.error()));
    }
  });
  if (!created) {
    BASE_ERROR(TARGET, "notify watcher", base::log::disp("err", created.error()));
    co_return;
  }
  std::shared_ptr<FolderWatcher> watcher = std::move(*created);
  auto settings = watch_parent(*watcher, yeb_util::directories::settings_path(),
                               "failed to get settings file path", "failed to get settings file dir",
                               "watching settings file at", "failed to watch settings dir");
  auto cookie = watch_parent(*watcher, yeb_util::directories::halfpost_cookie_path(),
                             "failed to get halfpost file path", "failed to get halfpost file dir",
                             "watching halfpost file at", "failed to watch halfpost dir");
  // Either path may be empty here; the task still starts, and handle skips the file whose path is
  // missing.
  auto state = std::make_shared<SettingsWatcher>(std::move(settings), std::move(cookie), std::move(out));
  // Read before set-up returns, so a change made once the main loop runs is compared with it.
  SettingsWatcher* st = state.get();
  co_await base::blocking([st] { st->initialize(); });
  // The task gets shared ownership of watcher and state, because this function returns while the
  // task goes on.
  base::spawn(co_await boost::asio::this_coro::executor, watcher_task(watcher, std::move(rx), state));
}

}  // namespace yeb_desktop::core::file_watcher
