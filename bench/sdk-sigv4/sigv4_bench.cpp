// Signing one typical request: a JSON POST with the SDK's usual headers, a 1 KiB body and a
// session token. Counters give allocations per signature; the floor case is the hashing alone
// (body hash, canonical-request hash, key chain and signature), so the difference is the cost of
// canonicalisation and of building the instructions.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support/allocations.h"
#include "klt_credential_types/credentials.h"
#include "klt_runtime/auth.h"
#include "klt_runtime/auth/sigv4.h"
#include "klt_runtime_testing/support.h"
#include "klt_sigv4/http_request/sign.h"
#include "klt_sigv4/sign/v4.h"

namespace {

namespace hr = klt_sigv4::http_request;
namespace v4 = klt_sigv4::sign::v4;
using Identity = klt_tamber_runtime_api::client::identity::Identity;

// Starts at 10 bytes and grows by 24-byte items until it holds at least 1000: 42 items give 1018,
// and the closing brace makes 1019.
const std::string BODY = [] {
  std::string b = "{\"items\":[";
  while (b.size() < 1000) b += "{\"k\":\"value\",\"n\":12345},";
  // The last byte is the comma after the final item; overwriting it with the bracket closes the
  // array and keeps the JSON valid.
  b.back() = ']';
  return b + "}";
}();

// content-length is computed from BODY, which must stay defined above: namespace-scope objects in
// one source file are initialised in order of definition.
const std::vector<std::pair<std::string, std::string>> HEADERS = {
    {"content-type", "application/json"},
    {"content-length", std::to_string(BODY.size())},
    {"user-agent", "klt-sdk-cpp/1.3.9 os/linux lang/cpp/12.2.0"},
    {"x-blv-user-agent", "klt-sdk-cpp/1.3.9 ua/2.1 api/svc/0.1 os/linux lang/cpp/12.2.0 m/E,n"},
    {"blv-sdk-invocation-id", "0d1a7c4e-9a3b-4f2d-8c5e-1b2a3c4d5e6f"},
    {"blv-sdk-request", "attempt=1; max=3"},
    {"x-service-target", "Service.Operation"},
};

Identity identity() {
  return klt_credential_types::into_identity(klt_credential_types::Credentials(
      "KEYIDSAMPLE01", "secret/key+value", std::string(400, 't'), std::nullopt, "bench"));
}

// `allocs` is the sum over the whole loop; kAvgIterations divides it by the iteration count, so
// 300 allocations in 100 iterations show as 3.
void counters(benchmark::State& state, long allocs) {
  state.counters["allocs_per_sig"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void BM_SignTypicalRequest(benchmark::State& state) {
  Identity id = identity();
  // Built once outside the loop, so neither the time nor the allocations of the parameters are
  // counted; the fixed time keeps the input of each signature the same.
  auto params = *v4::signing_params::Builder()
                     .identity(id)
                     .region("us-east-1")
                     .name("service")
                     .time(*base::SystemTime::from_unix(1700000000, 0))
                     .settings(hr::SigningSettings{})
                     .build();
  long allocs = 0;
  for (auto _ : state) {
    // The snapshot comes before the header list, so building that list and the signable request
    // counts as part of a signature.
    long before = bench_support::allocations();
    std::vector<hr::SignableRequest::HeaderPair> h;
    h.reserve(HEADERS.size());
    for (const auto& [n, v] : HEADERS) h.emplace_back(n, v);
    auto req = hr::SignableRequest::new_("POST", "https://svc.example.test/", std::move(h),
                                         hr::SignableBody::bytes(std::string_view(BODY)));
    auto out = hr::sign::sign(*req, params);
    benchmark::DoNotOptimize(out);
    // Read while `req` and `out` are still alive; releasing them would not change the figure,
    // since the counter moves on operator new and not on delete.
    allocs += bench_support::allocations() - before;
  }
  counters(state, allocs);
}
BENCHMARK(BM_SignTypicalRequest);

// The runtime's signer on a runtime request: bag lookups, the signable request, signing and
// writing the headers back.
void BM_SignerOnRuntimeRequest(benchmark::State& state) {
  Identity id = identity();
  klt_tamber_types::config_bag::ConfigBag bag;
  bag.interceptor_state().store_put(klt_runtime::auth::SigV4OperationSigningConfig{});
  bag.interceptor_state().store_put(klt_types::region::SigningRegion("us-east-1"));
  bag.interceptor_state().store_put(klt_types::SigningName("service"));
  auto rc = runtime_test::components(runtime_test::at(1700000000));
  klt_runtime::auth::sigv4::SigV4Signer signer;
  long allocs = 0;
  for (auto _ : state) {
    // Signing writes headers into the request, so each iteration needs a fresh one. The pause
    // keeps its construction off the clock, and taking the snapshot after it keeps it out of the
    // count.
    state.PauseTiming();
    klt_tamber_runtime_api::http::Request r("POST", "https://svc.example.test/",
                                            klt_tamber_types::SdkBody::from(BODY));
    for (const auto& [n, v] : HEADERS) r.headers().append(n, v);
    state.ResumeTiming();
    long before = bench_support::allocations();
    auto res = signer.sign_http_request(r, id, nullptr, rc, bag);
    benchmark::DoNotOptimize(res);
    allocs += bench_support::allocations() - before;
  }
  counters(state, allocs);
}
BENCHMARK(BM_SignerOnRuntimeRequest);

// The hashing a signature cannot avoid, over texts of the typical sizes.
void BM_HashingFloor(benchmark::State& state) {
  // The cost of hashing depends on length and not on content, so filler will do: 600 bytes for the
  // canonical request, 150 for the text that is signed.
  const std::string creq(600, 'c');
  const std::string sts(150, 's');
  long allocs = 0;
  for (auto _ : state) {
    long before = bench_support::allocations();
    auto body_hash = v4::sha256_hex_string(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(BODY.data()), BODY.size()));
    auto creq_hash = v4::sha256_hex_string(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(creq.data()), creq.size()));
    // Derived again in each iteration from the same secret, region and service as the signing
    // cases; moving it out of the loop would drop the key chain from the floor.
    auto key = v4::generate_signing_key("secret/key+value", *base::SystemTime::from_unix(1700000000, 0),
                                        "us-east-1", "service");
    auto sig = v4::calculate_signature(key, sts);
    benchmark::DoNotOptimize(body_hash);
    benchmark::DoNotOptimize(creq_hash);
    benchmark::DoNotOptimize(sig);
    allocs += bench_support::allocations() - before;
  }
  counters(state, allocs);
}
BENCHMARK(BM_HashingFloor);

}  // namespace

BENCHMARK_MAIN();
