// RSA sign and verify and constant-time modular exponentiation, each beside Botan 2 and Nettle
// (and GMP for the exponentiation) on the same keys and operands.

#include <benchmark/benchmark.h>
#include <klt_lc/bn.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/rsa.h>

#include <memory>
#include <random>
#include <vector>

#include "oracle.h"

namespace {

// Creates RSA keys and exponentiation operands at start-up, registers this library's timings on
// them, and hands the same values to the comparison functions as plain bytes: DER for keys,
// big-endian without leading zeros for numbers. The registered lambdas run only after the
// registering function has returned, so they hold keys and numbers through shared pointers. main
// therefore registers everything first and runs the benchmarks afterwards.
std::vector<uint8_t> to_bytes(const BIGNUM *bn) {
  std::vector<uint8_t> out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

void register_rsa(size_t bits) {
  RSA *rsa = RSA_new();
  BIGNUM *e = BN_new();
  BN_set_word(e, RSA_F4);
  // Key generation happens during registration, outside any timing, and so takes place even for
  // sizes that a command-line filter leaves out.
  if (!RSA_generate_key_ex(rsa, int(bits), e, nullptr)) abort();
  BN_free(e);
  // Takes over ownership; rsa stays usable below because key lives to the end of the function.
  std::shared_ptr<RSA> key(rsa, RSA_free);
  uint8_t *der;
  size_t der_len;
  if (!RSA_private_key_to_bytes(&der, &der_len, rsa)) abort();
  const std::vector<uint8_t> priv(der, der + der_len);
  OPENSSL_free(der);

  const std::string sign_name = "klt_lc/rsa" + std::to_string(bits) + "/sign_pkcs1_sha256";
  const std::string verify_name = "klt_lc/rsa" + std::to_string(bits) + "/verify_pkcs1_sha256";
  benchmark::RegisterBenchmark(sign_name.c_str(), [key](benchmark::State &state) {
    const std::vector<uint8_t> digest(32, 1);
    std::vector<uint8_t> sig(RSA_size(key.get()));
    unsigned len;
    for (auto _ : state) {
      if (!RSA_sign(NID_sha256, digest.data(), digest.size(), sig.data(), &len, key.get())) abort();
      benchmark::DoNotOptimize(sig.data());
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(verify_name.c_str(), [key](benchmark::State &state) {
    const std::vector<uint8_t> digest(32, 1);
    std::vector<uint8_t> sig(RSA_size(key.get()));
    unsigned len;
    if (!RSA_sign(NID_sha256, digest.data(), digest.size(), sig.data(), &len, key.get())) abort();
    // A public-only key, as a certificate check has.
    RSA *pub = RSA_new();
    // The duplicates belong to pub from here on, and RSA_free releases them with it.
    pub->n = BN_dup(key->n);
    pub->e = BN_dup(key->e);
    for (auto _ : state) {
      if (!RSA_verify(NID_sha256, digest.data(), digest.size(), sig.data(), sig.size(), pub)) abort();
    }
    RSA_free(pub);
  })->Unit(benchmark::kMicrosecond);
  bn_bench_oracle::register_botan_rsa(priv, bits);
  bn_bench_oracle::register_nettle_rsa(priv, bits);
}

void register_modexp(size_t bits) {
  // Seeding with the size gives the same operands in every run.
  std::mt19937_64 rng(bits);
  std::vector<uint8_t> m(bits / 8), a(bits / 8), p(bits / 8);
  for (auto *v : {&m, &a, &p}) {
    for (auto &x : *v) x = uint8_t(rng());
  }
  // The set top bit gives the modulus its full length.
  m[0] |= 0x80;
  // Montgomery reduction needs an odd modulus.
  m.back() |= 1;
  // Keeps the base below the modulus: a leading 0xff becomes 0x7f, while the modulus starts with
  // at least 0x80.
  a[0] &= 0x7f;
  BIGNUM *bm = BN_bin2bn(m.data(), m.size(), nullptr);
  BIGNUM *ba = BN_bin2bn(a.data(), a.size(), nullptr);
  BIGNUM *bp = BN_bin2bn(p.data(), p.size(), nullptr);
  std::shared_ptr<BN_CTX> ctx(BN_CTX_new(), BN_CTX_free);
  // Built once ahead of the loop, so the timed call does not include the Montgomery setup.
  std::shared_ptr<BN_MONT_CTX> mont(BN_MONT_CTX_new_for_modulus(bm, ctx.get()), BN_MONT_CTX_free);
  std::shared_ptr<BIGNUM> sm(bm, BN_free), sa(ba, BN_free), sp(bp, BN_free);
  const std::string name = "klt_lc/mod_exp_mont_consttime/" + std::to_string(bits);
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
    BIGNUM *r = BN_new();
    for (auto _ : state) {
      if (!BN_mod_exp_mont_consttime(r, sa.get(), sp.get(), sm.get(), ctx.get(), mont.get())) abort();
    }
    BN_free(r);
  })->Unit(benchmark::kMicrosecond);
  bn_bench_oracle::register_modexp(to_bytes(ba), to_bytes(bp), to_bytes(bm), bits);
}

}  // namespace

int main(int argc, char **argv) {
  for (size_t bits : {2048u, 3072u, 4096u}) register_rsa(bits);
  for (size_t bits : {1024u, 1536u, 2048u, 3072u, 4096u}) register_modexp(bits);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
