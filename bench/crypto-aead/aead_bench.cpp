// AES-GCM per path (portable, SSSE3, AES-NI with carry-less or 8-block GHASH, stitched, AVX-512) and through
// the AEAD interface as selected, and ChaCha20-Poly1305 one-pass and two-pass.

#include <benchmark/benchmark.h>
#include <klt_lc/aead.h>
#include <klt_lc/chacha.h>
#include <klt_lc/cpu.h>
#include <klt_lc/poly1305.h>

#include <cstring>
#include <vector>

#include "fipsmodule/modes/internal.h"

namespace {

// Measures authenticated encryption from single GHASH routines up to the AEAD interface. A Path
// picks the AES routines, the GHASH routines and whether bulk assembly may run; gcm_path sets up a
// key from it once, then processes one whole message per pass. The AVX-512 and VAES wrappers check
// the processor and hand over to gcm_path. The remaining functions time GHASH alone, the library's
// own choice of implementation, and ChaCha20-Poly1305 put together from its two primitives. Rows
// whose feature check fails are reported as skipped.
struct Path {
  aes_impl aes;
  ghash_impl ghash;
  // Copied into the key's use_hw_bulk; it is the only difference between kAvx and STITCHED.
  bool hw_bulk;
};

void gcm_path(benchmark::State &state, Path path, size_t key_len, bool seal) {
  // A hardware AES path needs both bits, so a processor with just one of them skips as well. The
  // checks stand before any setup because the chosen routines would otherwise run instructions the
  // processor lacks.
  if (path.aes == AES_IMPL_HW && !(CRYPTO_raw_cpu_has(1, 25) && CRYPTO_raw_cpu_has(1, 1))) {
    state.SkipWithError("no AES-NI");
    return;
  }
  if (path.ghash == GHASH_IMPL_SSSE3 && !CRYPTO_raw_cpu_has(1, 9)) {
    state.SkipWithError("no SSSE3");
    return;
  }
  const size_t len = size_t(state.range(0));
  // The 13 bytes of additional data do not fill a 16-byte block, so each message also pays for
  // hashing one padded block.
  std::vector<uint8_t> key(key_len, 7), nonce(12, 9), ad(13, 1), in(len, 0x42), out(len);
  aes_impl_funcs f = aes_impl_funcs_for(path.aes);
  AES_KEY aes;
  // The length is given in bits: 16 bytes become 128 and 32 become 256. GCM runs AES forwards in
  // both directions, so the encryption schedule serves opening too.
  f.set_encrypt_key(key.data(), unsigned(key_len * 8), &aes);
  GCM_KEY gk;
  // Filling the key by hand is what forces the requested path. Clearing it first leaves the fields
  // not assigned below at zero.
  memset(&gk, 0, sizeof(gk));
  gk.block_fn = f.encrypt;
  uint8_t h[16] = {0};
  // The GHASH subkey is the encryption of the all-zero block, made in place here. It must exist
  // before the table is derived from it.
  f.encrypt(h, h, &aes);
  int is_avx;
  // Sets the multiply and hash functions and fills the table in the form they expect, so the three
  // must come from the same call. The is_avx result is not used here.
  CRYPTO_ghash_init_impl(path.ghash, &gk.mult_fn, &gk.hash_fn, gk.h_table, &is_avx, h);
  gk.use_hw_bulk = path.hw_bulk;
  for (auto _ : state) {
    GCM_CTX ctx;
    // The context carries the counter and hash state of one message, so each pass starts from a
    // cleared one, while the key and its table are shared by all passes.
    memset(&ctx, 0, sizeof(ctx));
    ctx.gcm_key = &gk;
    CRYPTO_gcm128_setiv(&ctx, &aes, nonce.data(), 12);
    // Additional data has to go in before the message, since GHASH covers it first.
    CRYPTO_gcm128_add_aad(&ctx, ad.data(), ad.size());
    if (seal) {
      CRYPTO_gcm128_encrypt_ctr32(&ctx, &aes, in.data(), out.data(), len, f.ctr32);
    } else {
      // The input is the fixed pattern rather than a sealed message. Decryption does the same work
      // on it, and no tag is compared.
      CRYPTO_gcm128_decrypt_ctr32(&ctx, &aes, in.data(), out.data(), len, f.ctr32);
    }
    // No expected tag is given, so the result is ignored; the call is here for the closing hash
    // work over the lengths.
    CRYPTO_gcm128_finish(&ctx, nullptr, 0);
    benchmark::DoNotOptimize(ctx.ghash_acc);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts message bytes only, without additional data or tag: 1000 passes of 1350 bytes report
  // 1350000 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

// The AVX-512 routines, reached through the mode layer: detection never enables them (nor reports
// AVX512F), so the processor is asked directly and the bits the routines test are set for the run.
void gcm_avx512_path(benchmark::State &state, size_t key_len, bool seal) {
  if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("vaes") && __builtin_cpu_supports("vpclmulqdq") &&
        __builtin_cpu_supports("aes"))) {
    state.SkipWithError("no AVX-512 with VAES and VPCLMULQDQ");
    return;
  }
  // These words are shared by the whole process. They are put back after the run, also when
  // gcm_path skips, so later rows see the detected features again.
  const uint32_t saved2 = OPENSSL_ia32cap_P[2], saved3 = OPENSSL_ia32cap_P[3];
  // Sets bits 16, 17, 30 and 31, which in EBX of CPUID leaf 7 are AVX512F, DQ, BW and VL, the four
  // checked above.
  OPENSSL_ia32cap_P[2] |= 0xC0030000u;
  // Sets bits 9 and 10, which in ECX of the same leaf are VAES and VPCLMULQDQ.
  OPENSSL_ia32cap_P[3] |= 0x600u;
  gcm_path(state, Path{AES_IMPL_HW, GHASH_IMPL_AVX512, true}, key_len, seal);
  OPENSSL_ia32cap_P[2] = saved2;
  OPENSSL_ia32cap_P[3] = saved3;
}

// The 256-bit routines, which detection selects on a processor with VAES and VPCLMULQDQ but no
// AVX-512 in use; the key's table form takes the mode layer to them.
void gcm_vaes_avx2_path(benchmark::State &state, size_t key_len, bool seal) {
  if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("vaes") &&
        __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("aes"))) {
    state.SkipWithError("no VAES and VPCLMULQDQ with AVX2");
    return;
  }
  gcm_path(state, Path{AES_IMPL_HW, GHASH_IMPL_VAES_AVX2, true}, key_len, seal);
}

// One GHASH implementation over the input: hash routine only, table built once.
void ghash_impl_bench(benchmark::State &state, ghash_impl impl) {
  // The second test relies on the order of the enumeration: any value from GHASH_IMPL_CLMUL
  // upwards takes on this requirement, so a new enumerator must be placed with that in mind.
  if ((impl == GHASH_IMPL_SSSE3 && !CRYPTO_raw_cpu_has(1, 9)) ||
      (impl >= GHASH_IMPL_CLMUL && !(CRYPTO_raw_cpu_has(1, 1) && CRYPTO_raw_cpu_has(1, 19)))) {
    state.SkipWithError("not supported here");
    return;
  }
  const size_t len = size_t(state.range(0));
  std::vector<uint8_t> in(len, 0x42);
  alignas(16) uint8_t table[16][16] = {};
  const uint8_t h[16] = {0x66, 0xe9, 0x4b, 0xd4, 0xef, 0x8a, 0x2c, 0x3b};
  gmult_func mult;
  ghash_func hash;
  int is_avx;
  CRYPTO_ghash_init_impl(impl, &mult, &hash, table, &is_avx, h);
  uint8_t acc[16] = {0};
  for (auto _ : state) {
    // The routine takes whole 16-byte blocks, which the registered size of 16384 gives (1024
    // blocks) and 1350 would not. The accumulator carries over, so each pass depends on the one
    // before.
    hash(acc, table, in.data(), len);
    benchmark::DoNotOptimize(acc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

// Takes the getter and calls it at run time, then works only through the AEAD calls, so the
// library decides which implementation runs. One seal ahead of the loop gives the open rows a
// genuine ciphertext and tag.
void aead_selected(benchmark::State &state, const EVP_AEAD *(*get)(), bool seal) {
  const EVP_AEAD *aead = get();
  const size_t len = size_t(state.range(0));
  // Sealed output needs 16 bytes more for the tag, so a message of 1350 bytes fills 1366.
  std::vector<uint8_t> key(aead->key_len, 7), nonce(12, 9), ad(13, 1), pt(len, 0x42), ct(len + 16),
      out(len + 16);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  // A tag length of 0 asks for the default of the algorithm.
  EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), 0, nullptr);
  size_t n;
  EVP_AEAD_CTX_seal(&ctx, ct.data(), &n, ct.size(), nonce.data(), 12, pt.data(), len, ad.data(), ad.size());
  for (auto _ : state) {
    if (seal) {
      EVP_AEAD_CTX_seal(&ctx, out.data(), &n, out.size(), nonce.data(), 12, pt.data(), len, ad.data(),
                        ad.size());
    } else if (!EVP_AEAD_CTX_open(&ctx, out.data(), &n, out.size(), nonce.data(), 12, ct.data(), ct.size(),
                                  ad.data(), ad.size())) {
      state.SkipWithError("open failed");
      // SkipWithError does not leave the loop by itself, hence the break.
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
  ctx.aead->cleanup(&ctx);
}

// ChaCha20 then Poly1305 over the whole message: the path taken without SSE4.1.
void chapoly_two_pass_seal(benchmark::State &state) {
  const size_t len = size_t(state.range(0));
  std::vector<uint8_t> key(32, 7), nonce(12, 9), ad(13, 1), pt(len, 0x42), ct(len);
  static const uint8_t zeros[16] = {0};
  for (auto _ : state) {
    // The key buffer must be zero again in each pass, because encrypting zeros in place is what
    // leaves the bare keystream in it.
    uint8_t poly_key[32] = {0}, tag[16], lens[16];
    CRYPTO_chacha_20(poly_key, poly_key, 32, key.data(), nonce.data(), 0);
    // Block 0 went to the one-time Poly1305 key, so the message starts at counter 1 and shares no
    // keystream with it.
    CRYPTO_chacha_20(ct.data(), pt.data(), len, key.data(), nonce.data(), 1);
    POLY1305_STATE st;
    CRYPTO_poly1305_init(&st, poly_key);
    CRYPTO_poly1305_update(&st, ad.data(), ad.size());
    // Pads 13 bytes with 16 - 13 = 3 zeros. Without a remainder test, this form holds only while
    // the additional data is not a multiple of 16 bytes.
    CRYPTO_poly1305_update(&st, zeros, 16 - ad.size() % 16);
    CRYPTO_poly1305_update(&st, ct.data(), len);
    // For 1350 bytes the remainder is 6, so 10 zeros follow; 16 and 16384 are whole blocks and
    // take none.
    if (len % 16) CRYPTO_poly1305_update(&st, zeros, 16 - len % 16);
    uint64_t l[2] = {ad.size(), len};
    // The tag covers both lengths as 64-bit little-endian numbers, which is the native byte order
    // on x86.
    memcpy(lens, l, 16);
    CRYPTO_poly1305_update(&st, lens, 16);
    CRYPTO_poly1305_finish(&st, tag);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
}

// Starts with an arrow because it is written straight after the closing parenthesis of a
// registration.
#define SIZES ->Arg(16)->Arg(1350)->Arg(16384)

const Path PORTABLE{AES_IMPL_NOHW, GHASH_IMPL_NOHW, false};
const Path CLMUL{AES_IMPL_HW, GHASH_IMPL_CLMUL, false};
const Path kAvx{AES_IMPL_HW, GHASH_IMPL_AVX, false};
const Path STITCHED{AES_IMPL_HW, GHASH_IMPL_AVX, true};
// Byte-shuffle GHASH beside the vector-permute AES: what runs without AES-NI and PCLMULQDQ.
const Path kSsse3{AES_IMPL_VPAES, GHASH_IMPL_SSSE3, false};

// The second argument becomes part of the row's name, as in gcm_path/aes128gcm_seal_portable/16;
// those after it are passed to the function, with the key length in bytes.
BENCHMARK_CAPTURE(gcm_path, aes128gcm_seal_portable, PORTABLE, 16, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_seal_ssse3, kSsse3, 16, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_seal_aesni_clmul, CLMUL, 16, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_seal_aesni_avx, kAvx, 16, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_seal_stitched, STITCHED, 16, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_open_portable, PORTABLE, 16, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_open_ssse3, kSsse3, 16, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_open_aesni_clmul, CLMUL, 16, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_open_aesni_avx, kAvx, 16, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes128gcm_open_stitched, STITCHED, 16, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_seal_portable, PORTABLE, 32, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_seal_ssse3, kSsse3, 32, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_seal_aesni_clmul, CLMUL, 32, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_seal_aesni_avx, kAvx, 32, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_seal_stitched, STITCHED, 32, true) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_open_portable, PORTABLE, 32, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_open_ssse3, kSsse3, 32, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_open_aesni_clmul, CLMUL, 32, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_open_aesni_avx, kAvx, 32, false) SIZES;
BENCHMARK_CAPTURE(gcm_path, aes256gcm_open_stitched, STITCHED, 32, false) SIZES;
BENCHMARK_CAPTURE(gcm_avx512_path, aes128gcm_seal_avx512, 16, true) SIZES;
BENCHMARK_CAPTURE(gcm_avx512_path, aes128gcm_open_avx512, 16, false) SIZES;
BENCHMARK_CAPTURE(gcm_avx512_path, aes256gcm_seal_avx512, 32, true) SIZES;
BENCHMARK_CAPTURE(gcm_avx512_path, aes256gcm_open_avx512, 32, false) SIZES;
BENCHMARK_CAPTURE(gcm_vaes_avx2_path, aes128gcm_seal_vaes_avx2, 16, true) SIZES;
BENCHMARK_CAPTURE(gcm_vaes_avx2_path, aes128gcm_open_vaes_avx2, 16, false) SIZES;
BENCHMARK_CAPTURE(gcm_vaes_avx2_path, aes256gcm_seal_vaes_avx2, 32, true) SIZES;
BENCHMARK_CAPTURE(gcm_vaes_avx2_path, aes256gcm_open_vaes_avx2, 32, false) SIZES;
BENCHMARK_CAPTURE(ghash_impl_bench, portable, GHASH_IMPL_NOHW)->Arg(16384);
BENCHMARK_CAPTURE(ghash_impl_bench, ssse3, GHASH_IMPL_SSSE3)->Arg(16384);
BENCHMARK_CAPTURE(ghash_impl_bench, clmul, GHASH_IMPL_CLMUL)->Arg(16384);
BENCHMARK_CAPTURE(ghash_impl_bench, avx, GHASH_IMPL_AVX)->Arg(16384);
BENCHMARK_CAPTURE(aead_selected, aes128gcm_seal_selected, EVP_aead_aes_128_gcm, true) SIZES;
BENCHMARK_CAPTURE(aead_selected, aes128gcm_open_selected, EVP_aead_aes_128_gcm, false) SIZES;
BENCHMARK_CAPTURE(aead_selected, aes256gcm_seal_selected, EVP_aead_aes_256_gcm, true) SIZES;
BENCHMARK_CAPTURE(aead_selected, aes256gcm_open_selected, EVP_aead_aes_256_gcm, false) SIZES;
BENCHMARK_CAPTURE(aead_selected, chacha20poly1305_seal_one_pass, EVP_aead_chacha20_poly1305, true)
SIZES;
BENCHMARK_CAPTURE(aead_selected, chacha20poly1305_open_one_pass, EVP_aead_chacha20_poly1305, false)
SIZES;
BENCHMARK(chapoly_two_pass_seal) SIZES;

}  // namespace
BENCHMARK_MAIN();
