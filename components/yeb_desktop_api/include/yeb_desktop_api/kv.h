#pragma once
// The in-memory store that keeps a sign-in flow between its page requests. Keys and values are
// compact JSON texts; there is no expiry and no removal.

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/debug.h"
#include "base/result.h"

namespace yeb_desktop_api::kv {

struct KVError {
  std::string what;  // the JSON reader's or writer's text
  std::string display() const { return what; }
  void debug_fmt(base::Formatter& f) const { f.write("Json(" + base::escape_debug(what) + ")"); }
};

class KVStore {
 public:
  virtual ~KVStore() = default;
  virtual std::optional<std::string> get_raw(std::string_view key) const = 0;
  virtual void set_raw(std::string key, std::string value) = 0;

  [[nodiscard]] base::Result<std::optional<nlohmann::json>, KVError> get(const nlohmann::json& key) const;
  [[nodiscard]] base::Result<void, KVError> set(const nlohmann::json& key, const nlohmann::json& value);
};

// Sharded so that reads of different keys do not wait on one lock.
class DashKVStore final : public KVStore {
 public:
  std::optional<std::string> get_raw(std::string_view key) const override;
  void set_raw(std::string key, std::string value) override;

 private:
  static constexpr size_t SHARDS = 16;
  struct Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, std::string> map;
  };
  Shard& shard(std::string_view key) const;
  mutable std::array<Shard, SHARDS> shards_;
};

}  // namespace yeb_desktop_api::kv
