// Tokenizing a 100 KB service response, beside a tree-building parser on the same bytes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "klt_tamber_json/deserialize.h"
#include "klt_tamber_json/escape.h"

namespace {

// A listing response shaped like the services' answers: a page token and many records.
const std::string& response() {
  static const std::string body = [] {
    std::string s = R"({"nextToken":"eyJwYWdlIjoyfQ==","items":[)";
    for (int i = 0; s.size() < 100 * 1024; ++i) {
      if (i > 0) s += ',';
      s += R"({"id":"item-)" + std::to_string(i) + R"(","name":"Caf\u00e9 \"quoted\" entry )" +
           std::to_string(i) + R"(","createdAt":1700000000.5,"size":)" + std::to_string(i * 37) +
           R"(,"enabled":true,"tags":[{"key":"team","value":"runtime"},{"key":"tier","value":null}],)"
           R"("score":-12.75e-1,"owner":{"account":"123456789012","path":"/a/b/c"}})";
    }
    s += "]}";
    return s;
  }();
  return body;
}

void tokenize(benchmark::State& state) {
  const std::string& body = response();
  for (auto _ : state) {
    klt_tamber_json::deserialize::JsonTokenIterator it(body);
    size_t n = 0;
    while (auto item = it.next()) {
      benchmark::DoNotOptimize(&*item);
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(tokenize);

// What a response reader does: compare every key and keep every string, unescaped.
void tokenize_and_unescape(benchmark::State& state) {
  using Kind = klt_tamber_json::deserialize::Token::Kind;
  const std::string& body = response();
  for (auto _ : state) {
    klt_tamber_json::deserialize::JsonTokenIterator it(body);
    size_t bytes = 0;
    while (auto item = it.next()) {
      const auto& t = **item;
      if (t.kind == Kind::ObjectKey || t.kind == Kind::ValueString)
        bytes += t.str.to_unescaped()->view().size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(tokenize_and_unescape);

void nlohmann_parse(benchmark::State& state) {
  const std::string& body = response();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(nlohmann_parse);

}  // namespace

BENCHMARK_MAIN();
