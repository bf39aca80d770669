// State database get/set through the pool, and settings reads from the process-wide copy under
// concurrent readers.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "yeb_settings/json_store.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/sqlite.h"

namespace {

namespace fs = std::filesystem;

// A temporary HOME for the whole run, made once.
const fs::path& bench_home() {
  static const fs::path home = [] {
    std::string tmpl = (fs::temp_directory_path() / "yeb_settings_bench_XXXXXX").string();
    fs::path p = mkdtemp(tmpl.data());
    setenv("HOME", p.c_str(), 1);
    return p;
  }();
  return home;
}

yeb_settings::sqlite::Db& bench_db() {
  static yeb_settings::sqlite::Db db = [] {
    auto r = yeb_settings::sqlite::load_database(bench_home() / "data.sqlite3");
    if (!r) std::abort();
    return *r;
  }();
  return db;
}

void BM_StateGet(benchmark::State& st) {
  auto& db = bench_db();
  if (!db.set_value("bench.key", yeb_settings::Json{{"id", "0123456789abcdef"}, {"n", 42}})) std::abort();
  for (auto _ : st) {
    auto v = db.get_value(yeb_settings::sqlite::Table::state, "bench.key");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StateGet)->Threads(1)->Threads(4)->Threads(10)->UseRealTime();

void BM_StateSet(benchmark::State& st) {
  auto& db = bench_db();
  std::string key = "bench.set." + std::to_string(st.thread_index());
  int64_t i = 0;
  for (auto _ : st) {
    if (!db.set_value(key, yeb_settings::Json(i++))) st.SkipWithError("set failed");
  }
}
BENCHMARK(BM_StateSet)->Threads(1)->Threads(4)->UseRealTime();

void BM_AtomicBoolOr(benchmark::State& st) {
  auto& db = bench_db();
  for (auto _ : st) {
    auto v = db.atomic_bool_or("bench.once", true);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_AtomicBoolOr)->Threads(1)->Threads(4)->UseRealTime();

void BM_SettingsGetBoolOr(benchmark::State& st) {
  if (st.thread_index() == 0) {
    static std::atomic<bool> loaded{false};
    if (!loaded.exchange(true)) {
      (void)bench_home();
      yeb_settings::Map map;
      for (int i = 0; i < 200; ++i) map["setting." + std::to_string(i)] = i % 2 == 0;
      if (!yeb_settings::OldSettings::memory(map).save_to_file()) std::abort();
      if (!yeb_settings::JsonStore::load_into_global()) std::abort();
    }
  }
  for (auto _ : st) {
    benchmark::DoNotOptimize(yeb_settings::settings::get_bool_or("setting.100", false));
  }
}
BENCHMARK(BM_SettingsGetBoolOr)->Threads(1)->Threads(8)->UseRealTime();

void BM_SettingsSetValue(benchmark::State& st) {
  int64_t i = 0;
  for (auto _ : st) {
    if (!yeb_settings::settings::set_value("bench.counter", i++)) st.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SettingsSetValue);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_home(), ec);
  return 0;
}
