// The page's history query with arbitrary SQL and parameters: nothing may change the database, and
// nothing outside the history table may be read.

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "yeb_settings/history.h"
#include "yeb_settings/sqlite.h"

namespace {
// Runs one arbitrary statement per input through History::query, against a temporary database
// built on the first call and shared by later ones. A text dump of its rows and schema, taken
// before the first query, must equal the dump taken after each run. The sentinel is seeded into
// the state table alone, and a returned row that contains it aborts.
constexpr std::string_view SENTINEL = "state-table-sentinel";

struct Fixture {
  std::filesystem::path dir;
  yeb_settings::sqlite::Db db;
};

Fixture& fixture() {
  static Fixture f = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "history_fuzz_XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so tmpl must be a writable string.
    std::filesystem::path dir = mkdtemp(tmpl.data());
    auto db = yeb_settings::sqlite::load_database(dir / "data.sqlite3");
    if (!db) std::abort();
    auto conn = db->get_conn();
    if (!conn) std::abort();
    std::string seed =
        "INSERT INTO history (command, exit_code) VALUES ('ls', 0), ('make', 2);"
        "INSERT OR REPLACE INTO state (key, value) VALUES ('secret', '\"" +
        std::string(SENTINEL) + "\"');";
    if (sqlite3_exec(conn->get(), seed.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return Fixture{dir, *db};
  }();
  return f;
}

std::string snapshot(const yeb_settings::sqlite::Db& db) {
  auto conn = db.get_conn();
  if (!conn) std::abort();
  std::string out;
  auto cb = [](void* o, int n, char** vals, char**) {
    auto* s = static_cast<std::string*>(o);
    for (int i = 0; i < n; ++i) *s += (vals[i] ? vals[i] : "NULL") + std::string("|");
    *s += "\n";
    return 0;
  };
  // The fixed ordering keeps two dumps comparable as strings, and the sqlite_master query makes a
  // created or dropped table show up too.
  for (const char* q : {"SELECT * FROM history ORDER BY id", "SELECT * FROM state ORDER BY key",
                        "SELECT type, name, sql FROM sqlite_master ORDER BY name"}) {
    if (sqlite3_exec(conn->get(), q, cb, &out, nullptr) != SQLITE_OK) std::abort();
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& f = fixture();
  static const std::string before = snapshot(f.db);
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte chooses up to three parameters, the rest is the statement.
  std::vector<yeb_settings::history::Param> params;
  if (!in.empty()) {
    const unsigned char c = static_cast<unsigned char>(in[0]);
    // The low two bits give the count and bit 2 the kind: 6 binds "secret" twice, while 3 binds
    // the integers 0, 1 and 2.
    for (int i = 0; i < (c & 3); ++i) {
      if (c & 4)
        params.emplace_back(std::string("secret"));
      else
        params.emplace_back(int64_t(i));
    }
    in.remove_prefix(1);
  }
  yeb_settings::history::QueryLimits limits;
  limits.deadline = std::chrono::milliseconds(200);
  auto rows = yeb_settings::history::History(f.db).query(in, params, limits);
  if (rows) {
    for (const auto& row : *rows) {
      // The replace handler substitutes invalid UTF-8, where the default one would throw and end
      // the run on odd column bytes.
      if (row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).find(SENTINEL) !=
          std::string::npos) {
        std::abort();
      }
    }
  }
  if (snapshot(f.db) != before) std::abort();
  return 0;
}
