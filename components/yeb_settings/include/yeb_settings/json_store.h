#pragma once
// The settings file cli.json and the process-wide copy of it.
//
// Lock order: SETTINGS_FILE_LOCK, then the whole-file advisory lock on cli.json (the command-line
// tools take it too), then SETTINGS_DATA. A read view of the global copy holds SETTINGS_DATA in shared
// mode: drop it before writing settings on the same thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"

namespace yeb_settings {

// The process-wide copy: empty until load_into_global first runs, a map from then on.
struct SettingsData {
  std::shared_mutex lock;
  std::optional<Map> map;
};
SettingsData& SETTINGS_DATA();

// Held exclusively around every access to the settings file within this process; guards no data.
std::shared_mutex& SETTINGS_FILE_LOCK();

// A read-only view of a value or of the whole map; for the global copy it keeps the shared lock.
template <class T>
class ReadView {
 public:
  ReadView(const T* v, std::shared_lock<std::shared_mutex> lock) : v_(v), lock_(std::move(lock)) {}
  const T& operator*() const { return *v_; }
  const T* operator->() const { return v_; }

 private:
  const T* v_;
  std::shared_lock<std::shared_mutex> lock_;
};

class OldSettings;

class JsonStore {
 public:
  virtual ~JsonStore() = default;

  // The global backend once the copy is loaded, else the file's map as a memory backend.
  [[nodiscard]] static error::Result<OldSettings> load();
  // Reads the settings file, creating it ("{}") and its folder when missing.
  [[nodiscard]] static error::Result<Map> load_from_file();
  [[nodiscard]] static error::Result<Map> load_from_file(const std::filesystem::path& path);
  // Fills SETTINGS_DATA from the file; on failure keeps an empty copy, preserves the unreadable
  // file under another name and logs.
  [[nodiscard]] static error::Result<void> load_into_global();
  [[nodiscard]] static error::Result<void> load_into_global(const std::filesystem::path& path);

  // Writes the whole map to the file.
  [[nodiscard]] virtual error::Result<void> save_to_file() const = 0;
  [[nodiscard]] virtual error::Result<void> save_to_file(const std::filesystem::path& path) const = 0;
  virtual std::optional<ReadView<Json>> get(std::string_view key) const = 0;
  virtual void set(std::string_view key, Json value) = 0;
  virtual std::optional<Json> remove(std::string_view key) = 0;
  virtual std::optional<std::string> get_string(std::string_view key) const = 0;
  virtual ReadView<Map> map() const = 0;
};

// The store: the global backend (works on SETTINGS_DATA) or a memory backend owning its map.
class OldSettings final : public JsonStore {
 public:
  static OldSettings memory(Map map) { return OldSettings(std::move(map)); }

  bool is_global() const { return !memory_.has_value(); }

  [[nodiscard]] error::Result<void> save_to_file() const override;
  [[nodiscard]] error::Result<void> save_to_file(const std::filesystem::path& path) const override;
  std::optional<ReadView<Json>> get(std::string_view key) const override;
  void set(std::string_view key, Json value) override;
  std::optional<Json> remove(std::string_view key) override;
  std::optional<std::string> get_string(std::string_view key) const override;
  ReadView<Map> map() const override;

 private:
  friend class JsonStore;
  // Made only by load() while the process-wide copy holds a map.
  static OldSettings global() { return OldSettings(); }
  OldSettings() = default;
  explicit OldSettings(Map map) : memory_(std::move(map)) {}
  std::optional<Map> memory_;
};

// Read-modify-write of the file under both locks, so edits that another program made to the file
// since it was loaded are kept: re-reads the file, applies `change` to its map and writes it back.
// When the copy is loaded, `change` is applied to the copy first; an unreadable file is then set
// aside and replaced by the copy. Without a loaded copy an unreadable file fails with JsonError and
// is left alone.
[[nodiscard]] error::Result<void> update_file(const std::function<void(Map&)>& change);
// The same on the file at `path` alone, leaving the process-wide copy out of it.
[[nodiscard]] error::Result<void> update_file(const std::filesystem::path& path,
                                              const std::function<void(Map&)>& change);

}  // namespace yeb_settings
