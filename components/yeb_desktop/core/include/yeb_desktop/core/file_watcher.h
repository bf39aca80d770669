#pragma once
// Keeps the running application in step with the settings file and the sign-on cookie file, which
// other programs change behind its back. A folder watcher (inotify, on a thread of its own) queues
// events for one task that handles them one at a time.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/io_error.h"
#include "base/result.h"
#include "yeb_settings/json.h"

namespace yeb_desktop::core::file_watcher {

inline constexpr std::string_view TARGET = "yeb_desktop::file_watcher";

using Json = yeb_settings::Json;
using Map = yeb_settings::Map;  // ordered by key

enum class EventKind { Any, Access, Create, Modify, Remove, Other };
enum class ModifyKind { Any, Data, Metadata, Name, Other };

struct FsEvent {
  EventKind kind = EventKind::Any;
  ModifyKind modify = ModifyKind::Any;  // meaningful for Modify only
  std::vector<std::filesystem::path> paths;
  void debug_fmt(base::Formatter& f) const;
};

// Watches folders, each without its subfolders. The callback runs on the watcher's own thread.
class FolderWatcher {
 public:
  using Callback = std::function<void(base::Result<FsEvent, base::IoError>)>;
  [[nodiscard]] static base::Result<std::unique_ptr<FolderWatcher>, base::IoError> create(Callback cb);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // A folder that does not exist cannot be watched.
  [[nodiscard]] base::Result<void, base::IoError> watch(const std::filesystem::path& folder);

 private:
  struct State;
  explicit FolderWatcher(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

// Where the watcher's findings go. The window manager fills these in: page notifications through
// its subscriptions and event proxy, key changes onto the notification bus.
struct Outputs {
  // The whole new settings object as compact JSON (none when it cannot be turned into text), for
  // the pages subscribed to settings changes. False when the main loop is gone: the task then ends.
  std::function<bool(const std::optional<std::string>& json_blob)> notify_pages;
  std::function<void(std::string_view key, const Json& old_value, const Json& new_value)> changed;
  std::function<void(std::string_view key, const Json& old_value)> removed;
  std::function<void(std::string_view key, const Json& new_value)> added;
  std::function<void()> halfpost;
};

// Deep equality in which an integer never equals a floating-point number (1 and 1.0 differ).
bool json_equal(const Json& a, const Json& b);

// Logs and publishes every changed and removed key (in key order), then every added key.
void json_map_diff(const Map& old_map, const Map& new_map, const Outputs& out);

struct ReadError {
  std::string message;
  std::string display() const { return message; }
};
// Reads the settings file under the settings store's locks without ever creating it: none when it
// is missing (an editor's save-by-rename leaves it missing for a moment).
[[nodiscard]] base::Result<std::optional<Map>, ReadError> read_settings_file(
    const std::filesystem::path& path);

// The watcher task's state and its handling of one event.
class SettingsWatcher {
 public:
  SettingsWatcher(std::optional<std::filesystem::path> settings_path,
                  std::optional<std::filesystem::path> cookie_path, Outputs out);
  // The first read; a failure leaves the last object empty.
  void initialize();
  // False once the pages can no longer be notified.
  bool handle(const FsEvent& event);
  const Map& last() const { return last_; }

 private:
  std::optional<std::filesystem::path> settings_path_;
  std::optional<std::filesystem::path> cookie_path_;
  Outputs out_;
  Map last_;
};

// Watches both files' folders and starts the task on the current runtime. Call once, before the
// main loop starts.
[[nodiscard]] base::Task<void> setup_listeners(Outputs out);

}  // namespace yeb_desktop::core::file_watcher
