/*
 * Copies a database with SQLite's online backup interface, page by page between two open
 * connections, so that locking and journals on both sides are respected. Errors come back as
 * IoError values carrying SQLite's text.
 */
#include "migrate_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/scoped_fd.h"

namespace yeb_install::migrate {

namespace detail {

namespace {

// SQLite may fail to allocate a connection at all; the text then comes from the result code alone.
base::IoError sqlite_failure(sqlite3* db, int rc) {
  std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return base::IoError(base::IoErrorKind::Other, "sqlite: " + text);
}

struct Handle {
  sqlite3* db = nullptr;
  // A failed open can still leave a handle that needs closing, and closing null does nothing.
  ~Handle() { sqlite3_close_v2(db); }
};

}  // namespace

base::Result<void, base::IoError> copy_database(const std::filesystem::path& source,
                                                const std::filesystem::path& dest) {
  Handle src;
  int rc = sqlite3_open_v2(source.c_str(), &src.db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) return base::err(sqlite_failure(src.db, rc));
  Handle dst;
  if (!std::filesystem::exists(dest)) {
    // Private data: the file exists with mode 0600 before SQLite writes a page of it.
    base::ScopedFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    // EEXIST means someone else created the file after the check above, and it is used as it is.
    if (!fd && errno != EEXIST) return base::err(base::IoError::last_os_error());
  }
  rc = sqlite3_open_v2(dest.c_str(), &dst.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) return base::err(sqlite_failure(dst.db, rc));
  sqlite3_busy_timeout(dst.db, 30'000);
  sqlite3_busy_timeout(src.db, 30'000);
  sqlite3_backup* backup = sqlite3_backup_init(dst.db, "main", src.db, "main");
  // A failed init leaves its error on the destination connection.
  if (!backup) return base::err(sqlite_failure(dst.db, sqlite3_errcode(dst.db)));
  // -1 copies all remaining pages in one call, and complete success is SQLITE_DONE, not SQLITE_OK.
  rc = sqlite3_backup_step(backup, -1);
  // Called before either code is checked, because it frees the backup object on failure too.
  const int finish = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return base::err(sqlite_failure(dst.db, rc));
  if (finish != SQLITE_OK) return base::err(sqlite_failure(dst.db, finish));
  return {};
}

}  // namespace detail
}  // namespace yeb_install::migrate
