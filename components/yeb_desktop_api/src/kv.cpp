#include "yeb_desktop_api/kv.h"

#include <functional>
#include <mutex>

namespace yeb_desktop_api::kv {

base::Result<std::optional<nlohmann::json>, KVError> KVStore::get(const nlohmann::json& key) const {
  auto raw = get_raw(key.dump());
  if (!raw) return std::optional<nlohmann::json>();
  try {
    return std::optional<nlohmann::json>(nlohmann::json::parse(*raw));
  } catch (const nlohmann::json::exception& e) {
    return base::err(KVError{e.what()});
  }
}

base::Result<void, KVError> KVStore::set(const nlohmann::json& key, const nlohmann::json& value) {
  try {
    std::string v;
    v.reserve(128);
    v = value.dump();
    set_raw(key.dump(), std::move(v));
    return {};
  } catch (const nlohmann::json::exception& e) {
    return base::err(KVError{e.what()});
  }
}

DashKVStore::Shard& DashKVStore::shard(std::string_view key) const {
  return shards_[std::hash<std::string_view>{}(key) % SHARDS];
}

std::optional<std::string> DashKVStore::get_raw(std::string_view key) const {
  auto& s = shard(key);
  std::shared_lock lk(s.mu);
  auto it = s.map.find(std::string(key));
  if (it == s.map.end()) return std::nullopt;
  return it->second;
}

void DashKVStore::set_raw(std::string key, std::string value) {
  auto& s = shard(key);
  std::unique_lock lk(s.mu);
  s.map.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace yeb_desktop_api::kv
