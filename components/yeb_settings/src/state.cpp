/*
 * Reads and writes the key-value state table, handing the work to a sqlite::Db. Each State method
 * first obtains a handle from db() and returns early with the error if that fails. The typed
 * readers narrow what get_value returns, and the typed setters wrap their argument as JSON for the
 * general set_value. The free functions do the same through a temporary State per call.
 */
#include "yeb_settings/state.h"

namespace yeb_settings::state {
using sqlite::Table;

error::Result<sqlite::Db> State::db() const {
  // A handle held by this State wins; otherwise sqlite::database() is asked on each call, and its
  // failure becomes the caller's error.
  if (db_) return *db_;
  return sqlite::database();
}

error::Result<std::optional<Json>> State::get_value(std::string_view key) const {
  auto db = BASE_TRY(this->db());
  return db.get_value(Table::state, key);
}

error::Result<std::optional<std::string>> State::get_string(std::string_view key) const {
  auto v = BASE_TRY(get_value(key));
  // An absent key and a value of another type look alike: a stored 5 gives an empty optional, not
  // an error.
  if (!v || !v->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(v->get<std::string>());
}

error::Result<std::optional<bool>> State::get_bool(std::string_view key) const {
  auto v = BASE_TRY(get_value(key));
  if (!v || !v->is_boolean()) return std::optional<bool>();
  return std::optional<bool>(v->get<bool>());
}

bool State::get_bool_or(std::string_view key, bool fallback) const {
  auto v = get_bool(key);
  // The first test covers a failed read, the second an absent or non-boolean value; both give the
  // fallback, so callers can't tell a database error from a missing key.
  return v && *v ? **v : fallback;
}

error::Result<void> State::set_value(std::string_view key, const Json& value) const {
  auto db = BASE_TRY(this->db());
  return db.set_value(key, value);
}

error::Result<void> State::set_value(std::string_view key, bool value) const {
  return set_value(key, Json(value));
}

error::Result<void> State::set_value(std::string_view key, std::string_view value) const {
  return set_value(key, Json(std::string(value)));
}

error::Result<void> State::remove_value(std::string_view key) const {
  auto db = BASE_TRY(this->db());
  return db.unset_value(Table::state, key);
}

// Passed down as one operation, because a get_bool followed by a set_value here would leave a gap
// in which another writer's change could be lost.
error::Result<bool> State::atomic_bool_or(std::string_view key, bool flag) const {
  auto db = BASE_TRY(this->db());
  return db.atomic_bool_or(key, flag);
}

error::Result<Json> State::all() const {
  auto db = BASE_TRY(this->db());
  return db.all_state_values();
}

error::Result<std::optional<Json>> get_value(std::string_view key) { return State().get_value(key); }
error::Result<std::optional<std::string>> get_string(std::string_view key) { return State().get_string(key); }
error::Result<std::optional<bool>> get_bool(std::string_view key) { return State().get_bool(key); }
bool get_bool_or(std::string_view key, bool fallback) { return State().get_bool_or(key, fallback); }
error::Result<void> set_value(std::string_view key, const Json& value) {
  return State().set_value(key, value);
}
error::Result<void> set_value(std::string_view key, bool value) { return State().set_value(key, value); }
error::Result<void> set_value(std::string_view key, std::string_view value) {
  return State().set_value(key, value);
}
error::Result<void> remove_value(std::string_view key) { return State().remove_value(key); }
error::Result<bool> atomic_bool_or(std::string_view key, bool flag) {
  return State().atomic_bool_or(key, flag);
}
error::Result<Json> all() { return State().all(); }

}  // namespace yeb_settings::state
