#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/async/runtime.h"
#include "base/io_error.h"
#include "base/log.h"
#include "nlohmann/json.hpp"
#include "yeb_install/migrate.h"
#include "yeb_settings/sqlite.h"
#include "yeb_util/directories.h"

namespace yeb_install::migrate {

namespace fs = std::filesystem;

namespace {

constexpr int64_t STALE_AFTER_SECS = 60;
// A holder that releases its lock removes the file first, so an opener can end up locking a file
// that no longer has the name; it then tries again on the new file, a few times at most.
constexpr int MAX_LOCK_ATTEMPTS = 8;

// The file's age in whole seconds, or none when it cannot be told.
std::optional<int64_t> age_secs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto mtime = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  if (mtime > now) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
}

bool names_same_file(int fd, const fs::path& path) {
  struct stat open_st {};
  struct stat path_st {};
  if (::fstat(fd, &open_st) != 0 || ::stat(path.c_str(), &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

Result<void> write_flag(std::string_view key) {
  // A handle of its own: the database may have been replaced by the copy since the process-wide
  // handle was opened, and the flag belongs in the file that is there now.
  auto db = yeb_settings::sqlite::load_database();
  if (!db) return base::err(Report(yeb_settings::error::Error(std::move(db).error())));
  if (auto r = db->set_value(key, nlohmann::json(true)); !r) return base::err(Report(std::move(r).error()));
  return {};
}

}  // namespace

MigrationLock::~MigrationLock() {
  if (!file_) return;
  std::error_code ec;
  fs::remove(path_, ec);
  file_.reset();
}

namespace {

Result<fs::path> lock_path() {
  auto dir = yeb_util::directories::yeb_data_dir();
  if (!dir) return base::err(Report(std::move(dir).error()));
  fs::path path = *dir / LOCK_FILE_NAME;
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return base::err(Report(base::IoError(ec)));
  }
  return path;
}

// Opens the lock file and takes its lock, waiting for a holder when `wait` is set. None when a
// holder has it and this call does not wait, or when every file it locked was released and removed
// under it meanwhile (only without waiting: a waiter simply tries the new file).
Result<std::optional<MigrationLock>> lock_file(const fs::path& path, bool wait) {
  for (int attempt = 0; wait || attempt < MAX_LOCK_ATTEMPTS; ++attempt) {
    base::ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return base::err(Report(base::IoError::last_os_error()));
    int rc = 0;
    while ((rc = ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return std::optional<MigrationLock>();
      return base::err(Report(base::IoError::last_os_error()));
    }
    if (names_same_file(fd.get(), path))
      return std::optional<MigrationLock>(MigrationLock(path, std::move(fd)));
  }
  return std::optional<MigrationLock>();
}

}  // namespace

Result<std::optional<MigrationLock>> acquire_migration_lock() {
  auto where = lock_path();
  if (!where) return base::err(std::move(where).error());
  const fs::path path = std::move(*where);

  if (fs::exists(path)) {
    // A stale file is never removed here: a live holder keeps its advisory lock however long the
    // copy takes, and a crashed holder's lock is gone with its process, so the lock below decides.
    if (const auto age = age_secs(path); !age) {
      BASE_DEBUG(TARGET, "Failed to get lock file metadata, continuing with lock attempt: " + path.string());
    } else if (*age > STALE_AFTER_SECS) {
      BASE_DEBUG(TARGET, "Lock file is stale; it is taken over only if nobody holds it: " + path.string());
    }
  }

  return lock_file(path, false);
}

base::Task<Result<MigrationLock>> wait_for_migration_lock() {
  auto where = lock_path();
  if (!where) co_return base::err(std::move(where).error());
  const fs::path path = std::move(*where);
  auto now = lock_file(path, false);
  if (!now) co_return base::err(std::move(now).error());
  if (*now) co_return std::move(**now);
  BASE_DEBUG(TARGET, "Migration already in progress");
  std::optional<Result<std::optional<MigrationLock>>> waited;
  const fs::path* p = &path;
  try {
    waited.emplace(co_await base::blocking([p] { return lock_file(*p, true); }));
  } catch (...) {
    waited.reset();
  }
  if (!waited) co_return base::err(Report(base::IoError(base::IoErrorKind::Other, "background task failed")));
  if (!*waited) co_return base::err(std::move(*waited).error());
  if (!**waited)
    co_return base::err(Report(base::IoError(base::IoErrorKind::Other, "migration lock was lost")));
  co_return std::move(***waited);
}

Result<bool> is_migration_completed() {
  auto db = yeb_settings::sqlite::load_database();
  if (!db) return base::err(Report(yeb_settings::error::Error(std::move(db).error())));
  auto v = db->get_value(yeb_settings::sqlite::Table::state, COMPLETED_KEY);
  if (!v) return base::err(Report(std::move(v).error()));
  return v->has_value() && (*v)->is_boolean() && (*v)->get<bool>();
}

Result<void> mark_migration_completed() { return write_flag(COMPLETED_KEY); }

Result<void> mark_migrated_y_user() { return write_flag(WAS_Y_USER_KEY); }

}  // namespace yeb_install::migrate
