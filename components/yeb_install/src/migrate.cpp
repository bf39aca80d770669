/*
 * Moves a user's data from the former product's directory to the current one. migrate_if_needed
 * takes the migration lock, checks the completed flag and then runs the steps in order: files,
 * wrapper scripts, shell integrations, credentials, and last the flags. A failure while copying
 * files ends the run with the flag unset, so a later start tries again; failures in the next three
 * steps are only logged. The file step must therefore bear being repeated, which it does with a
 * marker kept inside the copied database.
 */
#include "yeb_install/migrate.h"

#include <chrono>
#include <system_error>

#include "base/io_error.h"
#include "base/log.h"
#include "base/time.h"
#include "base/utf8.h"
#include "migrate_files.h"
#include "nlohmann/json.hpp"
#include "yeb_integrations/shell.h"
#include "yeb_os_shim/context.h"
#include "yeb_settings/sqlite.h"
#include "yeb_util/directories.h"
#include "yeb_util/wrapper.h"

namespace yeb_install::migrate {

namespace fs = std::filesystem;
using yeb_util::shell::Shell;

namespace {

std::string shown(const fs::path& p) { return base::utf8::lossy(p.native()); }

// A lookup error, such as a parent directory that may not be searched, gives false just like a
// missing file. Links are followed, so a dangling link counts as missing too.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

Report background_failed() {
  return Report(base::IoError(base::IoErrorKind::Other, "background task failed"));
}

// Runs blocking file work on the blocking pool; a job that ends without a result fails the step.
template <class F>
base::Task<Result<void>> off_thread(F fn) {
  // Stays empty until the job delivers a result, so an exception from the job or the pool reaches
  // the caller as an error value instead of leaving the coroutine.
  std::optional<Result<void>> out;
  try {
    out = co_await base::blocking(std::move(fn));
  } catch (...) {
    out.reset();
  }
  if (!out) co_return base::err(background_failed());
  co_return std::move(*out);
}

// A directory that already exists is a success, so callers need no check of their own.
Result<void> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return base::err(Report(base::IoError(ec)));
  return {};
}

// Replaces an existing destination; callers decide beforehand whether that is allowed.
Result<void> copy_plain(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return base::err(Report(base::IoError(ec)));
  return {};
}

// Whether an earlier run already copied the former database into `db_path` (and the product has
// used it since), read from the copy itself.
bool database_already_copied(const fs::path& db_path) {
  if (!path_exists(db_path)) return false;
  auto db = yeb_settings::sqlite::load_database(db_path);
  // A database that does not open, like a missing key or a value other than boolean true below,
  // counts as not copied, so the copy is made again.
  if (!db) return false;
  auto v = db->get_value(yeb_settings::sqlite::Table::state, FILES_COPIED_KEY);
  return v && v->has_value() && (*v)->is_boolean() && (*v)->get<bool>();
}

// The marker goes in last and into the copy itself. Written earlier it would be lost, because the
// copy replaces the whole content of `to`. If the process dies between copy and marker, the next
// run finds no marker and copies again.
Result<void> copy_database_and_mark(const fs::path& from, const fs::path& to) {
  if (auto r = detail::copy_database(from, to); !r) return base::err(Report(std::move(r).error()));
  // Opening it brings a former schema up to date before anything else reads it.
  auto db = yeb_settings::sqlite::load_database(to);
  if (!db) return base::err(Report(yeb_settings::error::Error(std::move(db).error())));
  if (auto r = db->set_value(FILES_COPIED_KEY, nlohmann::json(true)); !r)
    return base::err(Report(std::move(r).error()));
  return {};
}

}  // namespace

base::Task<Result<void>> copy_essential_files(const fs::path& old_dir, const fs::path& new_dir) {
  const fs::path old_db = old_dir / "data.sqlite3";
  const fs::path new_db = new_dir / "data.sqlite3";
  // Has to be read before the copy below, which sets the same marker. Read afterwards, a first run
  // would take its own copy for an earlier one and keep a history file that it should replace.
  const bool copied_before = database_already_copied(new_db);
  if (path_exists(old_db)) {
    if (copied_before) {
      BASE_DEBUG(TARGET, "Database was copied by an earlier run, keeping " + shown(new_db));
    } else {
      BASE_DEBUG(TARGET, "Copying " + shown(old_db) + " to " + shown(new_db));
      // Capturing locals by reference works because the job is awaited right here: the coroutine
      // frame holding them outlives it.
      if (auto r = co_await off_thread([&] { return copy_database_and_mark(old_db, new_db); }); !r)
        co_return r;
    }
  }
  const fs::path old_history = old_dir / "history";
  const fs::path new_history = new_dir / "history";
  if (path_exists(old_history)) {
    // Both conditions count. If an earlier run copied the database but failed before the history,
    // the marker is set while the history is missing, and it is copied now.
    if (copied_before && path_exists(new_history)) {
      BASE_DEBUG(TARGET, "History was copied by an earlier run, keeping " + shown(new_history));
    } else {
      BASE_DEBUG(TARGET, "Copying " + shown(old_history) + " to " + shown(new_history));
      if (auto r = co_await off_thread([&] { return copy_plain(old_history, new_history); }); !r) co_return r;
    }
  }

  const fs::path old_settings = old_dir / "settings.json";
  if (path_exists(old_settings)) {
    auto settings = yeb_util::directories::settings_path();
    if (!settings) co_return base::err(Report(std::move(settings).error()));
    // Settings do not depend on the marker: an existing file is kept even on a first run.
    if (!path_exists(*settings)) {
      if (settings->has_parent_path()) {
        const fs::path parent = settings->parent_path();
        if (auto r = co_await off_thread([&] { return create_dirs(parent); }); !r) co_return r;
      }
      BASE_DEBUG(TARGET, "Copying settings to " + shown(*settings));
      const fs::path dest = *settings;
      if (auto r = co_await off_thread([&] { return copy_plain(old_settings, dest); }); !r) co_return r;
    }
  }
  // What is left lies outside `old_dir`, in the former product's global configuration directory;
  // an error there fails this step as well.
  co_return copy_global_config_files();
}

// The first pass writes the y wrapper and the second the ychat wrapper. The first failure ends the
// loop, so ychat is not attempted when y fails.
base::Task<Result<void>> create_y_wrapper_scripts() {
  for (const bool chat : {false, true}) {
    auto dir = yeb_util::directories::home_local_bin();
    if (!dir) co_return base::err(Report(std::move(dir).error()));
    const fs::path d = *dir;
    // By reference: g++ 12 destroys by-value captures of a lambda handed through a coroutine twice.
    auto r = co_await off_thread([&]() -> Result<void> {
      auto w = chat ? yeb_util::wrapper::create_ychat_wrapper(d) : yeb_util::wrapper::create_y_wrapper(d);
      if (!w) return base::err(Report(std::move(w).error()));
      return {};
    });
    if (!r) co_return r;
  }
  co_return Result<void>{};
}

// Works in two passes inside one blocking job: it collects the integrations of four shells, then
// installs them only if at least one reports a legacy installation. Errors are gathered per shell
// and returned, so one failing shell does not stop the others.
base::Task<DotfileErrors> migrate_dotfiles() {
  std::optional<DotfileErrors> out;
  try {
    out = co_await base::blocking([]() -> DotfileErrors {
      DotfileErrors errors;
      std::vector<std::pair<Shell, std::unique_ptr<yeb_integrations::ShellIntegration>>> integrations;
      for (const Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Nu}) {
        auto ctx = yeb_os_shim::Context::new_();
        auto listed = yeb_integrations::get_shell_integrations(shell, ctx);
        if (!listed) {
          errors.emplace_back(shell, std::move(listed).error());
          continue;
        }
        for (auto& i : *listed) integrations.emplace_back(shell, std::move(i));
      }
      std::optional<Shell> legacy;
      for (const auto& [shell, integration] : integrations) {
        auto r = integration->is_installed();
        // is_installed reports a legacy installation as an error of its own kind; other errors and
        // plain answers are ignored here. With several legacy shells the last one found is kept,
        // which affects only the log line.
        if (!r && r.error().is<yeb_integrations::Error::LegacyInstallation>()) legacy = shell;
      }
      if (!legacy) {
        BASE_DEBUG(TARGET, "no legacy dotfile installation detected, not migrating dotfiles");
        return {};
      }
      BASE_DEBUG(TARGET, "detected legacy dotfile installation, installing dotfile integrations",
                 base::log::dbg("shell", *legacy));
      // One legacy shell is enough to install for all that were listed: with a legacy installation
      // in Zsh alone, the Bash, Fish and Nu integrations are installed too.
      for (const auto& [shell, integration] : integrations) {
        if (auto r = integration->install(); !r) errors.emplace_back(shell, std::move(r).error());
      }
      return errors;
    });
  } catch (...) {
    out.reset();
  }
  co_return out ? std::move(*out) : DotfileErrors{};
}

// Reads and checks both old secrets before writing either, so a missing or unparsable one leaves
// the new keys untouched. Those cases count as success, since there is nothing usable to carry
// over; only failures of the store itself are returned as errors. The old entries are not removed.
base::Task<Result<void>> migrate_artisanid_token(const Credentials& credentials) {
  auto token = co_await credentials.get(std::string(OLD_TOKEN_KEY));
  if (!token) co_return base::err(std::move(token).error());
  if (!*token) {
    BASE_DEBUG(TARGET, "no artisan id secret found in secret store");
    co_return Result<void>{};
  }
  auto registration = co_await credentials.get(std::string(OLD_REGISTRATION_KEY));
  if (!registration) co_return base::err(std::move(registration).error());
  if (!*registration) {
    BASE_DEBUG(TARGET, "no device registration secret found in secret store");
    co_return Result<void>{};
  }
  if (auto r = credentials.check_token((*token)->expose_secret()); !r) {
    BASE_DEBUG(TARGET, "failed to deserialize old artisan id", base::log::dbg("err", r.error()));
    co_return Result<void>{};
  }
  if (auto r = credentials.check_registration((*registration)->expose_secret()); !r) {
    BASE_DEBUG(TARGET, "failed to deserialize old device registration", base::log::dbg("err", r.error()));
    co_return Result<void>{};
  }
  // A sign-in made with the current product is newer than anything the former one kept.
  auto current = co_await credentials.get(std::string(TOKEN_KEY));
  if (!current) co_return base::err(std::move(current).error());
  if (*current) {
    BASE_DEBUG(TARGET, "already signed in, not migrating artisan id credentials");
    co_return Result<void>{};
  }
  // The stored text is moved over exactly as it was read; the checks above only tested that it
  // parses. The outer dereference unwraps the Result, the inner one the optional that was found
  // non-empty above.
  if (auto r = co_await credentials.set(std::string(TOKEN_KEY), std::move(**token)); !r) co_return r;
  co_return co_await credentials.set(std::string(REGISTRATION_KEY), std::move(**registration));
}

base::Task<Result<bool>> migrate_if_needed() { co_return co_await migrate_if_needed(keychain_credentials()); }

// Returns true only if this call carried out the migration, and false if it was already completed
// or there was no old directory. The credentials are taken by value so that the coroutine frame
// owns them across its suspensions.
base::Task<Result<bool>> migrate_if_needed(Credentials credentials) {
  const auto start = std::chrono::steady_clock::now();
  auto dirs = [&]() -> Result<std::pair<fs::path, fs::path>> {
    auto old_dir = yeb_util::directories::old_yeb_data_dir();
    if (!old_dir) return base::err(Report(std::move(old_dir).error()));
    auto new_dir = yeb_util::directories::yeb_data_dir();
    if (!new_dir) return base::err(Report(std::move(new_dir).error()));
    return std::pair{std::move(*old_dir), std::move(*new_dir)};
  };
  // A missing data directory answers the question without opening a database.
  auto completed = [&](const fs::path& new_dir) -> Result<bool> {
    if (!path_exists(new_dir)) return false;
    return is_migration_completed();
  };

  // Taken before anything reads the database or the settings: a second start waits here while the
  // first migrates, rather than creating an empty settings file the copy would then keep.
  auto lock = co_await wait_for_migration_lock();
  // The lock object lives until the coroutine returns, so the steps and both flag writes below
  // happen under it.
  if (!lock) co_return base::err(std::move(lock).error());

  auto found = dirs();
  if (!found) co_return base::err(std::move(found).error());
  // Named copies: clang 14 does not let a lambda capture a structured binding.
  const fs::path old_dir = found->first;
  const fs::path new_dir = found->second;
  {
    // Must be asked while holding the lock: a start that waited for another one's migration finds
    // the flag set here and leaves without repeating the work.
    auto done = completed(new_dir);
    if (!done) co_return base::err(std::move(done).error());
    if (*done) {
      BASE_DEBUG(TARGET, "Migration already completed");
      co_return false;
    }
  }
  // Marking this case completed makes later starts stop at the flag check above. An old directory
  // that turns up afterwards is therefore not migrated.
  if (!is_dir(old_dir)) {
    BASE_DEBUG(TARGET, "No migration needed");
    if (auto r = mark_migration_completed(); !r) co_return base::err(std::move(r).error());
    co_return false;
  }
  BASE_DEBUG(TARGET, "Migrating database and settings");
  BASE_DEBUG(TARGET, "Old directory: " + shown(old_dir));
  BASE_DEBUG(TARGET, "New directory: " + shown(new_dir));
  if (!path_exists(new_dir)) {
    if (auto r = co_await off_thread([&] { return create_dirs(new_dir); }); !r)
      co_return base::err(std::move(r).error());
  }

  BASE_DEBUG(TARGET, "Copying essential files from old to new directory");
  // Unlike the three steps after it, a failure here returns before the flag is set, so the user's
  // files are tried again at the next start.
  if (auto r = co_await copy_essential_files(old_dir, new_dir); !r) co_return base::err(std::move(r).error());

  BASE_DEBUG(TARGET, "Creating y wrapper scripts");
  if (auto r = co_await create_y_wrapper_scripts(); !r) {
    BASE_WARN(TARGET, "an error occurred creating the y and ychat wrapper scripts",
              base::log::dbg("err", r.error()));
  }

  BASE_DEBUG(TARGET, "Migrating shell integrations");
  if (auto errors = co_await migrate_dotfiles(); !errors.empty()) {
    BASE_WARN(TARGET, "errors occurred migrating shell integrations", base::log::dbg("errors", errors));
  }

  BASE_DEBUG(TARGET, "Migrating artisan id credentials");
  if (auto r = co_await migrate_artisanid_token(credentials); !r) {
    BASE_WARN(TARGET, "error occurred migrating artisan id credentials", base::log::dbg("err", r.error()));
  }

  BASE_DEBUG(TARGET, "Marking migration as completed");
  // Written after the database copy, which would otherwise wipe the flags along with the rest of
  // the destination's content. The second flag is set only on this path, so it tells a migrated
  // user from one who had nothing to migrate.
  if (auto r = mark_migration_completed(); !r) co_return base::err(std::move(r).error());
  if (auto r = mark_migrated_y_user(); !r) co_return base::err(std::move(r).error());

  const auto elapsed = std::chrono::steady_clock::now() - start;
  BASE_DEBUG(TARGET, "Migration completed successfully in " +
                         base::debug(base::Duration::from_chrono(
                             std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed))));
  co_return true;
}

}  // namespace yeb_install::migrate
