#pragma once
// The one-time migration of the former product's installation: its database, history, settings,
// global configuration, sign-in tokens and shell integrations move to the current product's places
// on the first start after the upgrade, under a lock file and a completion flag.
//
// Every operation reports failures as the application's boxed error; the callee's error is boxed as
// it is, so no text is added on the way.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "base/scoped_fd.h"
#include "base/secret.h"
#include "yeb_integrations/error.h"
#include "yeb_util/shell.h"

namespace yeb_install::migrate {

using Report = base::BoxError;
template <class T>
using Result = base::Result<T, Report>;

inline constexpr std::string_view TARGET = "yeb_install::migrate";

inline constexpr std::string_view LOCK_FILE_NAME = "migration.lock";
inline constexpr std::string_view COMPLETED_KEY = "migration.torvo.completed";
inline constexpr std::string_view WAS_Y_USER_KEY = "migration.torvo.was_y_user";
// Set in the copied database once its essential files have been copied, so a later run (after a
// failure further on) never copies the former database and history over what was written since.
inline constexpr std::string_view FILES_COPIED_KEY = "migration.torvo.files_copied";

// ---- the lock and the flags ----

// Holds the exclusive advisory lock on "migration.lock" in the data directory. Destruction
// removes the file, then closes it, which releases the lock.
class MigrationLock {
 public:
  MigrationLock(std::filesystem::path path, base::ScopedFd file)
      : path_(std::move(path)), file_(std::move(file)) {}
  MigrationLock(MigrationLock&&) noexcept = default;
  MigrationLock& operator=(MigrationLock&&) = delete;
  ~MigrationLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  base::ScopedFd file_;
};

// The lock when this caller now holds it; none when a live holder has it (nothing changed).
[[nodiscard]] Result<std::optional<MigrationLock>> acquire_migration_lock();
// The lock, once a live holder has released it: a start that comes while another process migrates
// waits for that migration to end before anything of it reads the settings or the database.
[[nodiscard]] base::Task<Result<MigrationLock>> wait_for_migration_lock();
// True exactly when the completion key holds JSON true (read through a database handle of its own).
[[nodiscard]] Result<bool> is_migration_completed();
[[nodiscard]] Result<void> mark_migration_completed();
[[nodiscard]] Result<void> mark_migrated_y_user();

// ---- global configuration ----

// Copies the former global folder's entries to their new places and merges its MCP servers.
[[nodiscard]] Result<void> copy_global_config_files();
// Adds the source's MCP servers the destination does not have yet; the destination's own entries
// always win.
[[nodiscard]] Result<void> merge_mcp_json(const std::filesystem::path& source,
                                          const std::filesystem::path& dest);

// ---- credentials, wrappers, shell integrations ----

// The secret store as the credential step uses it, so tests can put a store of their own there.
struct Credentials {
  std::function<base::Task<Result<std::optional<base::SecretString>>>(std::string key)> get;
  std::function<base::Task<Result<void>>(std::string key, base::SecretString value)> set;
  // The readers of the stored records: success when the text parses as the record, else the
  // reader's error.
  std::function<Result<void>(std::string_view text)> check_token;
  std::function<Result<void>(std::string_view text)> check_registration;
};

// The user's keychain and the sign-in library's record readers.
Credentials keychain_credentials();

inline constexpr std::string_view OLD_TOKEN_KEY = "driftquill:odic:token";
inline constexpr std::string_view OLD_REGISTRATION_KEY = "driftquill:odic:device-registration";
inline constexpr std::string_view TOKEN_KEY = "torvocli:odic:token";
inline constexpr std::string_view REGISTRATION_KEY = "torvocli:odic:device-registration";

using DotfileErrors = std::vector<std::pair<yeb_util::shell::Shell, yeb_integrations::Error>>;

[[nodiscard]] base::Task<Result<void>> create_y_wrapper_scripts();
// The listing and install errors; empty when no start-up file held the former product's lines.
[[nodiscard]] base::Task<DotfileErrors> migrate_dotfiles();
[[nodiscard]] base::Task<Result<void>> migrate_artisanid_token(const Credentials& credentials);

// ---- the driver ----

// True when a migration ran to completion in this call; false when it was done already or there was
// nothing to migrate. The lock is held from before the first look at the database to the end, so a
// start beside a migrating process waits for it and then finds the migration done.
[[nodiscard]] base::Task<Result<bool>> migrate_if_needed(Credentials credentials);
[[nodiscard]] base::Task<Result<bool>> migrate_if_needed();

// The essential-files step: database, history, settings, then the global configuration.
[[nodiscard]] base::Task<Result<void>> copy_essential_files(const std::filesystem::path& old_dir,
                                                            const std::filesystem::path& new_dir);

}  // namespace yeb_install::migrate
