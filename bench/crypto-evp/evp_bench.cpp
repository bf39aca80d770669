// HMAC-SHA-256 through the key layer: a whole digest-sign operation per message (context,
// keying, MAC), the same with one context re-keyed per message, and the library's one-shot HMAC.
// oracle_bench.cpp runs Botan on the same inputs; compare rows with the same size.

#include <benchmark/benchmark.h>
#include <klt_lc/evp.h>
#include <klt_lc/hmac.h>

#include <vector>

namespace {

const std::vector<uint8_t> KEY(32, 0x4b);

EVP_PKEY *hmac_key() {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  EVP_PKEY *pkey = nullptr;
  if (ctx == nullptr || !EVP_PKEY_keygen_init(ctx) ||
      EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_HMAC_KEY, int(KEY.size()),
                        const_cast<uint8_t *>(KEY.data())) != 1 ||
      !EVP_PKEY_keygen(ctx, &pkey)) {
    abort();
  }
  EVP_PKEY_CTX_free(ctx);
  return pkey;
}

void BM_ours_digestsign_hmac_sha256(benchmark::State &state) {
  EVP_PKEY *pkey = hmac_key();
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61);
  uint8_t sig[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    EVP_MD_CTX ctx;
    EVP_MD_CTX_init(&ctx);
    size_t len = sizeof(sig);
    if (!EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey) ||
        !EVP_DigestSign(&ctx, sig, &len, in.data(), in.size())) {
      abort();
    }
    EVP_MD_CTX_cleanup(&ctx);
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_free(pkey);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// One digest context for every message: EVP_DigestInit_ex keys the HMAC again each time.
void BM_ours_digestsign_hmac_sha256_reused(benchmark::State &state) {
  EVP_PKEY *pkey = hmac_key();
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61);
  uint8_t sig[EVP_MAX_MD_SIZE];
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  if (!EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, pkey)) abort();
  for (auto _ : state) {
    size_t len = sizeof(sig);
    if (!EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr) ||
        !EVP_DigestSign(&ctx, sig, &len, in.data(), in.size())) {
      abort();
    }
    benchmark::DoNotOptimize(sig);
  }
  EVP_MD_CTX_cleanup(&ctx);
  EVP_PKEY_free(pkey);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ours_hmac_sha256_oneshot(benchmark::State &state) {
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len;
  for (auto _ : state) {
    HMAC(EVP_sha256(), KEY.data(), KEY.size(), in.data(), in.size(), out, &len);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_ours_digestsign_hmac_sha256)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_ours_digestsign_hmac_sha256_reused)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_ours_hmac_sha256_oneshot)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK_MAIN();
