/*
 * Keeps the settings either in one process-wide map or in a map owned by a single OldSettings, and
 * moves them between memory and the settings file. load_into_global fills the shared map, and
 * JsonStore::load then hands out handles onto it, or reads the file into a private map if nothing
 * was loaded. Access to the shared map goes through the lock in SETTINGS_DATA. Where file locks
 * are needed too, they are taken first, and the map's lock is held only briefly inside them.
 */
#include "yeb_settings/json_store.h"

#include "base/fatal.h"
#include "base/log.h"
#include "json_text.h"
#include "paths.h"
#include "settings_file.h"

namespace yeb_settings {
namespace fs = std::filesystem;

// Created on first use. The map is an optional: empty means never loaded, which differs from a
// loaded map without entries.
SettingsData& SETTINGS_DATA() {
  static SettingsData data;
  return data;
}

// Excludes only threads of this process; a std::shared_mutex does nothing against other processes.
std::shared_mutex& SETTINGS_FILE_LOCK() {
  static std::shared_mutex lock;
  return lock;
}

namespace {

// Does not return, so callers may dereference the map right after their check.
[[noreturn]] void global_not_loaded() { base::fatal("global backend is not used"); }

}  // namespace

error::Result<OldSettings> JsonStore::load() {
  {
    // The scope ends the shared lock before the file is read, so slow disk access does not hold up
    // writers.
    std::shared_lock lk(SETTINGS_DATA().lock);
    if (SETTINGS_DATA().map) return OldSettings::global();
  }
  return OldSettings::memory(BASE_TRY(load_from_file()));
}

error::Result<Map> JsonStore::load_from_file() {
  auto path = BASE_TRY(detail::settings_file_path());
  return load_from_file(path);
}

error::Result<Map> JsonStore::load_from_file(const fs::path& path) { return detail::read_settings(path); }

error::Result<void> JsonStore::load_into_global() {
  auto path = detail::settings_file_path();
  if (!path) {
    {
      std::unique_lock lk(SETTINGS_DATA().lock);
      // An empty map still counts as loaded, so later global reads find no keys instead of ending
      // in global_not_loaded. The caller gets the error as well.
      SETTINGS_DATA().map = Map{};
    }
    BASE_ERROR("yeb_settings", "Failed to load json file into global backend",
               base::log::disp("err", path.error()));
    return base::err(std::move(path).error());
  }
  return load_into_global(*path);
}

error::Result<void> JsonStore::load_into_global(const fs::path& path) {
  // The file is read before the lock is taken; readers keep seeing the previous map until the
  // finished one is moved in.
  auto loaded = load_from_file(path);
  if (loaded) {
    std::unique_lock lk(SETTINGS_DATA().lock);
    SETTINGS_DATA().map = std::move(*loaded);
    return {};
  }
  {
    std::unique_lock lk(SETTINGS_DATA().lock);
    SETTINGS_DATA().map = Map{};
  }
  // The unreadable file is copied aside before any save can write over it; the log carries its size
  // only, since settings may hold private values.
  auto aside = detail::set_aside(path);
  if (aside) {
    BASE_ERROR("yeb_settings", "Failed to load json file into global backend",
               base::log::disp("err", loaded.error()), base::log::f("file_size", aside->size),
               base::log::dbg("saved_as", aside->copy ? std::optional(aside->copy->string()) : std::nullopt));
  } else {
    BASE_ERROR("yeb_settings", "Failed to load json file into global backend",
               base::log::disp("err", loaded.error()), base::log::disp("file_size", aside.error()));
  }
  // The result is the load error even when setting the file aside failed too; that second error
  // appears only in the log.
  return base::err(std::move(loaded).error());
}

error::Result<void> OldSettings::save_to_file() const {
  auto path = BASE_TRY(detail::settings_file_path());
  return save_to_file(path);
}

error::Result<void> OldSettings::save_to_file(const fs::path& path) const {
  // A private map is passed directly, as no other handle shares it through the lock.
  if (memory_) return detail::write_settings(path, *memory_);
  // The copy is rendered under its shared lock, taken after the file locks.
  return detail::write_settings(path, []() -> error::Result<std::string> {
    std::shared_lock lk(SETTINGS_DATA().lock);
    if (!SETTINGS_DATA().map) global_not_loaded();
    return detail::to_pretty(Json(*SETTINGS_DATA().map));
  });
}

std::optional<ReadView<Json>> OldSettings::get(std::string_view key) const {
  if (memory_) {
    auto it = memory_->find(key);
    if (it == memory_->end()) return std::nullopt;
    // The view points into this object's map with an empty lock, so it is valid only while the
    // object lives and the entry stays in place.
    return ReadView<Json>(&it->second, {});
  }
  std::shared_lock lk(SETTINGS_DATA().lock);
  if (!SETTINGS_DATA().map) global_not_loaded();
  auto it = SETTINGS_DATA().map->find(key);
  if (it == SETTINGS_DATA().map->end()) return std::nullopt;
  // The view carries the shared lock with it and blocks writers while it exists. A thread that
  // calls set or remove on the global map while still holding one would wait for itself.
  return ReadView<Json>(&it->second, std::move(lk));
}

// Replaces an existing value or adds the key, in memory only; save_to_file is a separate step. A
// null value is stored as null and does not remove the key.
void OldSettings::set(std::string_view key, Json value) {
  if (memory_) {
    (*memory_)[std::string(key)] = std::move(value);
    return;
  }
  std::unique_lock lk(SETTINGS_DATA().lock);
  if (!SETTINGS_DATA().map) global_not_loaded();
  (*SETTINGS_DATA().map)[std::string(key)] = std::move(value);
}

std::optional<Json> OldSettings::remove(std::string_view key) {
  Map* map;
  // Declared outside the branch so that the lock lasts until the function returns; a private map
  // leaves it empty.
  std::unique_lock<std::shared_mutex> lk;
  if (memory_) {
    map = &*memory_;
  } else {
    lk = std::unique_lock(SETTINGS_DATA().lock);
    if (!SETTINGS_DATA().map) global_not_loaded();
    map = &*SETTINGS_DATA().map;
  }
  auto it = map->find(key);
  if (it == map->end()) return std::nullopt;
  // Moved out before the erase, which destroys the entry.
  Json v = std::move(it->second);
  map->erase(it);
  return v;
}

std::optional<std::string> OldSettings::get_string(std::string_view key) const {
  // The view keeps the lock while the string is copied out, and the returned copy needs none. A
  // missing key and a value of another type both give nullopt.
  auto v = get(key);
  if (!v || !(*v)->is_string()) return std::nullopt;
  return (*v)->get<std::string>();
}

ReadView<Map> OldSettings::map() const {
  if (memory_) return ReadView<Map>(&*memory_, {});
  std::shared_lock lk(SETTINGS_DATA().lock);
  if (!SETTINGS_DATA().map) global_not_loaded();
  const Map* m = &*SETTINGS_DATA().map;
  return ReadView<Map>(m, std::move(lk));
}

// With a loaded copy, change is used for the copy and again for the file's contents, so it must
// have the same effect each time and must not move its captured values away. It runs under the
// exclusive lock and therefore must not call functions here that take that lock.
error::Result<void> update_file(const std::function<void(Map&)>& change) {
  // The copy takes the change first, and keeps it even when the file cannot be written.
  bool global = false;
  {
    // Released before the file locks are taken. save_to_file locks the map while holding the file
    // locks, so nesting them the other way round could deadlock.
    std::unique_lock lk(SETTINGS_DATA().lock);
    if (SETTINGS_DATA().map) {
      change(*SETTINGS_DATA().map);
      global = true;
    }
  }
  auto path = BASE_TRY(detail::settings_file_path());
  return global ? detail::update_settings(path, change,
                                          [] {
                                            std::shared_lock lk(SETTINGS_DATA().lock);
                                            // Returns the map by value, so the caller works on a
                                            // snapshot after the lock is gone.
                                            return SETTINGS_DATA().map;
                                          })
                : detail::update_settings(path, change, {});
}

// Leaves the process-wide copy alone, even when path names the file it was loaded from.
error::Result<void> update_file(const fs::path& path, const std::function<void(Map&)>& change) {
  return detail::update_settings(path, change, {});
}

}  // namespace yeb_settings
