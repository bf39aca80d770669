// ChaCha20-Poly1305 per whole-message path (256-bit and 128-bit rows), called directly, beside the
// Botan 2 and libsodium rows of oracle_bench.cpp and the selected and two-pass rows of
// aead_bench.cpp.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cipher_extra/internal.h"

namespace {

// Times the 256-bit and 128-bit ChaCha20-Poly1305 routines by calling them through function
// pointers, past the library's own selection. A Path pairs the seal and open routines of one width
// with its processor needs; the types come from the library's general entry points, so a routine
// with another signature does not compile. chapoly_path checks the features, then runs one whole
// message per pass.
struct Path {
  decltype(&chacha20_poly1305_seal) seal;
  decltype(&chacha20_poly1305_open) open;
  bool needs_avx2;
};

const Path k256{chacha20_poly1305_seal_avx2, chacha20_poly1305_open_avx2, true};
const Path k128{chacha20_poly1305_seal_sse41, chacha20_poly1305_open_sse41, false};

void chapoly_path(benchmark::State &state, Path path, bool seal) {
  // The first bit is required by both widths, the other two only by the 256-bit one.
  if (!CRYPTO_raw_cpu_has(1, 19) ||
      (path.needs_avx2 && !(CRYPTO_raw_cpu_has(2, 5) && CRYPTO_raw_cpu_has(2, 8)))) {
    state.SkipWithError("processor lacks the features of this path");
    return;
  }
  const size_t len = size_t(state.range(0));
  std::vector<uint8_t> key(32, 7), nonce(12, 9), ad(13, 1), in(len, 0x42), out(len);
  for (auto _ : state) {
    if (seal) {
      // The routine gets a writable pointer to this block, so it is filled again in every pass and
      // nothing left by one call reaches the next.
      CHACHA20_POLY1305_SEAL_DATA d;
      memcpy(d.key, key.data(), 32);
      d.counter = 0;
      memcpy(d.nonce, nonce.data(), 12);
      d.extra_in_ciphertext = nullptr;
      d.extra_in_ciphertext_len = 0;
      path.seal(out.data(), in.data(), len, ad.data(), ad.size(), &d);
      benchmark::DoNotOptimize(d.key);
    } else {
      CHACHA20_POLY1305_OPEN_DATA d;
      memcpy(d.key, key.data(), 32);
      d.counter = 0;
      memcpy(d.nonce, nonce.data(), 12);
      // The input is the fixed pattern and no expected tag is supplied, so the row measures
      // decryption and hashing without a comparison.
      path.open(out.data(), in.data(), len, ad.data(), ad.size(), &d);
      benchmark::DoNotOptimize(d.key);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

#define SIZES ->Arg(16)->Arg(1350)->Arg(16384)

BENCHMARK_CAPTURE(chapoly_path, chacha20poly1305_seal_256bit, k256, true) SIZES;
BENCHMARK_CAPTURE(chapoly_path, chacha20poly1305_open_256bit, k256, false) SIZES;
BENCHMARK_CAPTURE(chapoly_path, chacha20poly1305_seal_128bit, k128, true) SIZES;
BENCHMARK_CAPTURE(chapoly_path, chacha20poly1305_open_128bit, k128, false) SIZES;

}  // namespace
