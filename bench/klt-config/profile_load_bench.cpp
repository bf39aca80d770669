// Loading a large organisation's config file (2,000 profiles) and reading one setting, beside the
// plainest reader of the same text (std::getline into a map of maps) in the same run.

#include <benchmark/benchmark.h>

#include <map>
#include <sstream>
#include <string>

#include "klt_config/provider_config.h"
#include "klt_runtime/env_config/file.h"

namespace {

// Builds a config text with one default section and 2,000 profiles, then times two ways of reading
// one region out of it. One row calls the library's loader over a file system and environment made
// from pairs; the other splits lines into nested maps by hand. Both start again from the whole
// text in each iteration and count its size as the bytes processed.
std::string big_config() {
  std::string out = "[default]\nregion = eu-west-1\n";
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    out += "[profile team-" + n + "]\n";
    // The last digit cycles through 0 to 3. Profile team-1999, which both rows look up, gets
    // us-east-3, since 1999 = 4 * 499 + 3.
    out += "region = us-east-" + std::to_string(i % 4) + "\n";
    out += "role_arn = brn:klt:iam::1234567890:role/team-" + n + "\n";
    out += "source_profile = default\n";
    out += "output = json\n";
  }
  return out;
}

const std::string& text() {
  static const std::string t = big_config();
  return t;
}

void BM_ProfileFileLoadAndRead(benchmark::State& state) {
  const auto fs = klt_types::os_shim_internal::Fs::from_pairs({{"/home/u/.klt/config", text()}});
  const auto env =
      klt_types::os_shim_internal::Env::from_pairs({{"HOME", "/home/u"}, {"KLT_PROFILE", "team-1999"}});
  const klt_runtime::env_config::file::EnvConfigFiles files;
  for (auto _ : state) {
    auto sections = klt_config::profile::parser::load(fs, env, files, std::nullopt);
    benchmark::DoNotOptimize(sections->get("region"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ProfileFileLoadAndRead)->Unit(benchmark::kMicrosecond);

void BM_GetlineIntoMapAndRead(benchmark::State& state) {
  for (auto _ : state) {
    std::istringstream in(text());
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::map<std::string, std::string>* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (line.front() == '[') {
        // Strips the brackets, so "[profile team-7]" becomes "profile team-7". Map nodes stay
        // where they are when others are inserted, so the pointer remains valid.
        current = &sections[line.substr(1, line.size() - 2)];
        continue;
      }
      // Splits at the first '=' without trimming: "output = json" gives the key "output " and the
      // value " json".
      const size_t eq = line.find('=');
      if (current != nullptr && eq != std::string::npos) {
        (*current)[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    // The trailing space belongs to the key as stored above; without it, operator[] would insert
    // an empty entry and return that.
    benchmark::DoNotOptimize(sections["profile team-1999"]["region "]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_GetlineIntoMapAndRead)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
