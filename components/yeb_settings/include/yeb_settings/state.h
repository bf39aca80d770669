#pragma once
// Typed access to the `state` table of the process-wide database (or of a database a State holds).

#include <optional>
#include <string>
#include <string_view>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"
#include "yeb_settings/sqlite.h"

namespace yeb_settings::state {

class State {
 public:
  // Works on the process-wide database.
  State() = default;
  explicit State(sqlite::Db db) : db_(std::move(db)) {}

  [[nodiscard]] error::Result<std::optional<Json>> get_value(std::string_view key) const;
  [[nodiscard]] error::Result<std::optional<std::string>> get_string(std::string_view key) const;
  [[nodiscard]] error::Result<std::optional<bool>> get_bool(std::string_view key) const;
  // Never fails: any error, or a value that is not a boolean, gives the default.
  bool get_bool_or(std::string_view key, bool fallback) const;
  [[nodiscard]] error::Result<void> set_value(std::string_view key, const Json& value) const;
  [[nodiscard]] error::Result<void> set_value(std::string_view key, bool value) const;
  [[nodiscard]] error::Result<void> set_value(std::string_view key, std::string_view value) const;
  [[nodiscard]] error::Result<void> set_value(std::string_view key, const char* value) const {
    return set_value(key, std::string_view(value));
  }
  [[nodiscard]] error::Result<void> remove_value(std::string_view key) const;
  [[nodiscard]] error::Result<bool> atomic_bool_or(std::string_view key, bool flag) const;
  [[nodiscard]] error::Result<Json> all() const;

 private:
  error::Result<sqlite::Db> db() const;
  std::optional<sqlite::Db> db_;
};

[[nodiscard]] error::Result<std::optional<Json>> get_value(std::string_view key);
[[nodiscard]] error::Result<std::optional<std::string>> get_string(std::string_view key);
[[nodiscard]] error::Result<std::optional<bool>> get_bool(std::string_view key);
bool get_bool_or(std::string_view key, bool fallback);
[[nodiscard]] error::Result<void> set_value(std::string_view key, const Json& value);
[[nodiscard]] error::Result<void> set_value(std::string_view key, bool value);
[[nodiscard]] error::Result<void> set_value(std::string_view key, std::string_view value);
[[nodiscard]] inline error::Result<void> set_value(std::string_view key, const char* value) {
  return set_value(key, std::string_view(value));
}
[[nodiscard]] error::Result<void> remove_value(std::string_view key);
[[nodiscard]] error::Result<bool> atomic_bool_or(std::string_view key, bool flag);
// Every readable key and value of `state`.
[[nodiscard]] error::Result<Json> all();

}  // namespace yeb_settings::state
