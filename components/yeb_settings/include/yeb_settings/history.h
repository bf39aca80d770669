#pragma once
// The page's query of the command history: one read-only statement on the `history` table, run with
// an authorizer and with limits on value size, result size and time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"
#include "yeb_settings/sqlite.h"

namespace yeb_settings::history {

struct Null {};
struct Blob {
  std::vector<uint8_t> bytes;
};
// Bound by position: SQL NULL, 64-bit integer, double, UTF-8 text, blob.
using Param = std::variant<Null, int64_t, double, std::string, Blob>;

struct QueryLimits {
  // Longest text or blob the statement may make or read.
  std::size_t max_value_bytes = 4u << 20;
  // Bound on the rows returned, counted as their text and blob bytes plus a small cost per value.
  std::size_t max_result_bytes = 64u << 20;
  // From the moment the connection is checked out; well inside the page request's 60 s time-out.
  std::chrono::milliseconds deadline = std::chrono::seconds(25);
};

class History {
 public:
  // Works on the process-wide database.
  History() = default;
  explicit History(sqlite::Db db) : db_(std::move(db)) {}

  [[nodiscard]] error::Result<sqlite::PooledConnection> conn() const;
  // One JSON object per row, members in byte order of the column names.
  [[nodiscard]] error::Result<std::vector<Json>> query(std::string_view sql, const std::vector<Param>& params,
                                                       const QueryLimits& limits = {}) const;

 private:
  std::optional<sqlite::Db> db_;
};

}  // namespace yeb_settings::history
