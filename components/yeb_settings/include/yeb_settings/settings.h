#pragma once
// Typed reads and writes of single settings. Reads work on the process-wide copy once it is loaded
// (before that, on the file); writes re-read the file under its locks, apply the one change and
// write it back at once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"

namespace yeb_settings::settings {

class Settings {
 public:
  // Works on the settings store.
  Settings() = default;
  // Works on its own in-memory map.
  explicit Settings(Map map);

  [[nodiscard]] error::Result<std::optional<Json>> get_value(std::string_view key) const;
  [[nodiscard]] error::Result<std::optional<std::string>> get_string(std::string_view key) const;

 private:
  struct Memory {
    std::mutex mu;
    Map map;
  };
  std::shared_ptr<Memory> memory_;
};

[[nodiscard]] error::Result<std::optional<Json>> get_value(std::string_view key);
[[nodiscard]] error::Result<std::optional<std::string>> get_string(std::string_view key);
// Only an integer number in the signed 64-bit range; 1.0 is not an integer.
[[nodiscard]] error::Result<std::optional<int64_t>> get_int(std::string_view key);
bool get_bool_or(std::string_view key, bool fallback);
int64_t get_int_or(std::string_view key, int64_t fallback);
std::string get_string_or(std::string_view key, std::string fallback);
std::optional<std::string> get_string_opt(std::string_view key);

[[nodiscard]] error::Result<void> set_value(std::string_view key, Json value);
// Removing an absent key succeeds and still writes the file.
[[nodiscard]] error::Result<void> remove_value(std::string_view key);

}  // namespace yeb_settings::settings
