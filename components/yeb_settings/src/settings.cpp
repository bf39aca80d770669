/*
 * Reads and changes single settings by key. A Settings built from a Map answers from that map
 * under its mutex; otherwise a read loads the JSON store again. Getters that return a Result pass
 * a load failure on, while the _or and _opt forms fold it into the fallback or an empty optional.
 * Changes are handed to update_file as small edits of the map.
 */
#include "yeb_settings/settings.h"

#include "yeb_settings/json_store.h"

namespace yeb_settings::settings {

// A set memory_ is what makes get_value skip the store.
Settings::Settings(Map map) : memory_(std::make_shared<Memory>()) { memory_->map = std::move(map); }

namespace {

// Takes exact integers only, so 3.0 gives nothing. An unsigned value above INT64_MAX also gives
// nothing, where a plain cast would turn it negative.
std::optional<int64_t> as_int(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

error::Result<std::optional<Json>> Settings::get_value(std::string_view key) const {
  if (memory_) {
    std::lock_guard lk(memory_->mu);
    auto it = memory_->map.find(key);
    if (it == memory_->map.end()) return std::optional<Json>();
    // Returns a copy, because the map may change once the lock is released.
    return std::optional<Json>(it->second);
  }
  auto store = BASE_TRY(JsonStore::load());
  auto v = store.get(key);
  if (!v) return std::optional<Json>();
  return std::optional<Json>(**v);
}

error::Result<std::optional<std::string>> Settings::get_string(std::string_view key) const {
  auto v = BASE_TRY(get_value(key));
  // A value of another type is reported like a missing key, not as an error.
  if (!v || !v->is_string()) return std::optional<std::string>();
  return std::optional<std::string>(v->get<std::string>());
}

error::Result<std::optional<Json>> get_value(std::string_view key) { return Settings().get_value(key); }

error::Result<std::optional<std::string>> get_string(std::string_view key) {
  // Copies only the text out of the store, not the whole value.
  auto store = BASE_TRY(JsonStore::load());
  return store.get_string(key);
}

error::Result<std::optional<int64_t>> get_int(std::string_view key) {
  auto store = BASE_TRY(JsonStore::load());
  auto v = store.get(key);
  if (!v) return std::optional<int64_t>();
  return as_int(**v);
}

bool get_bool_or(std::string_view key, bool fallback) {
  auto store = JsonStore::load();
  if (!store) return fallback;
  auto v = store->get(key);
  if (!v || !(*v)->is_boolean()) return fallback;
  return (*v)->get<bool>();
}

int64_t get_int_or(std::string_view key, int64_t fallback) {
  auto v = get_int(key);
  // The first test covers a failed load, the second a missing or unsuitable value.
  return v && *v ? **v : fallback;
}

std::string get_string_or(std::string_view key, std::string fallback) {
  auto v = get_string(key);
  return v && *v ? std::move(**v) : std::move(fallback);
}

std::optional<std::string> get_string_opt(std::string_view key) {
  auto v = get_string(key);
  return v ? std::move(*v) : std::nullopt;
}

error::Result<void> set_value(std::string_view key, Json value) {
  std::string k(key);
  // The value is copied into the map, not moved, so the lambda gives the same result if it is run
  // again.
  return update_file([&](Map& m) { m[k] = value; });
}

error::Result<void> remove_value(std::string_view key) {
  std::string k(key);
  // Erasing a key that is not there does nothing.
  return update_file([&](Map& m) { m.erase(k); });
}

}  // namespace yeb_settings::settings
