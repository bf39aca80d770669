// The stricter key validation of the FIPS mode: partial public-key validation (exponent range, no
// small factor, n composite and no prime power) and a signing round trip for private keys.

#include <klt_lc/digest.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <klt_lc/mem.h>
#include <klt_lc/rsa.h>

#include <memory>

#include "../bn/prime_internal.h"
#include "internal.h"

namespace {

constexpr size_t kSmallFactorsWords = 17;

// Lets unique_ptr drop the EVP_PKEY, and with it the key reference it holds, on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY *k) const noexcept { EVP_PKEY_free(k); }
};

// The product of the odd primes up to 751, built once.
BIGNUM g_small_factors;
CRYPTO_once_t g_small_factors_once = CRYPTO_ONCE_INIT;
// Runs through CRYPTO_once, which makes concurrent first callers wait until the shared product is
// complete. There is no way to report failure from here, hence the abort.
void g_small_factors_init() {
  BN_init(&g_small_factors);
  if (!bn_set_words(&g_small_factors, bn_small_factors_words(), kSmallFactorsWords)) abort();
}

bool public_part_passes(const RSA *key) {
  std::unique_ptr<BN_CTX, klt_lc::BnFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  // Declared after ctx so that it is destroyed first, while the context still exists.
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *g = BN_CTX_get(ctx.get());
  const unsigned e_bits = BN_num_bits(key->e);
  // More than 16 bits and odd means e is at least 65537: 65535 has 16 bits and is refused, 65537
  // has 17 and passes.
  if (g == nullptr || e_bits <= 16 || e_bits > 256 || !BN_is_odd(key->n) || !BN_is_odd(key->e)) return false;
  CRYPTO_once(&g_small_factors_once, g_small_factors_init);
  // A gcd of 1 shows that n shares no prime with the product.
  if (!BN_gcd(g, key->n, &g_small_factors, ctx.get()) || !BN_is_one(g)) return false;
  PrimalityResult verdict;
  // The return value just says that the test ran. The verdict must also be checked, since a prime
  // n or a prime power is not a valid modulus.
  return BN_enhanced_miller_rabin_primality_test(&verdict, key->n, 0, ctx.get(), nullptr) &&
         verdict == PRIMALITY_COMPOSITE_NOT_POWER;
}

}  // namespace

extern "C" int rsa_key_fips_pairwise_consistency_test_signing(RSA *key) noexcept {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new());
  // The extra reference is for the EVP_PKEY, which takes ownership on assignment. The caller's own
  // reference survives this function.
  if (!pkey || !RSA_up_ref(key)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  if (!EVP_PKEY_assign_RSA(pkey.get(), key)) {
    // The assignment failed, so the extra reference is still ours to drop.
    RSA_free(key);
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  const uint8_t msg[1] = {0};
  uint8_t *sig = nullptr;
  size_t sig_len = 0;
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  int ok = EVP_DigestSignInit(&md_ctx, nullptr, EVP_sha256(), nullptr, pkey.get()) &&
           EVP_DigestSign(&md_ctx, nullptr, &sig_len, msg, sizeof(msg));
  if (ok) {
    sig = static_cast<uint8_t *>(OPENSSL_malloc(sig_len));
    ok = sig != nullptr && EVP_DigestSign(&md_ctx, sig, &sig_len, msg, sizeof(msg));
  }
  if (!ok) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
  } else {
    // The context still holds signing state and is reset before being set up for verification.
    EVP_MD_CTX_cleanse(&md_ctx);
    EVP_MD_CTX_init(&md_ctx);
    ok = EVP_DigestVerifyInit(&md_ctx, nullptr, EVP_sha256(), nullptr, pkey.get()) &&
         EVP_DigestVerify(&md_ctx, sig, sig_len, msg, sizeof(msg));
  }
  EVP_MD_CTX_cleanse(&md_ctx);
  OPENSSL_free(sig);
  return ok;
}

extern "C" int RSA_check_fips(RSA *key) noexcept {
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const int kind = determine_key_type_for_checking(key);
  // Refused before the public part is checked, because that step reads n and e directly.
  if (kind == RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_STRIP || kind == RSA_KEY_TYPE_FOR_CHECKING_INVALID) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!RSA_check_key(key)) return 0;
  if (!public_part_passes(key)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  // Public keys cannot sign, so they skip the round trip.
  if (kind != RSA_KEY_TYPE_FOR_CHECKING_PUBLIC && !rsa_key_fips_pairwise_consistency_test_signing(key)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  return 1;
}
