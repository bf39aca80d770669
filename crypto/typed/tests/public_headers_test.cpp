// What a library above the crypto layer sees: the typed headers alone, with none of the flat
// interface's names or its prefix macros.
#include <gtest/gtest.h>

#include "klt_lc_typed/aead.h"
#include "klt_lc_typed/agreement.h"
#include "klt_lc_typed/cipher.h"
#include "klt_lc_typed/digest.h"
#include "klt_lc_typed/error.h"
#include "klt_lc_typed/hkdf.h"
#include "klt_lc_typed/kem.h"
#include "klt_lc_typed/managed.h"
#include "klt_lc_typed/signature.h"

#if defined(SHA256) || defined(HKDF) || defined(X25519) || defined(EVP_PKEY_free) || \
    defined(KLT_LC_PREFIX_STR)
#error "the typed headers pull in the flat interface"
#endif

namespace klt_lc_typed {
namespace {

TEST(TypedPublicHeaders, RecordsAreReachableByTheirOwnNames) {
  uint8_t out[32];
  const uint8_t abc[] = {'a', 'b', 'c'};
  SHA256.one_shot_hash(std::span<const uint8_t>(abc), out);
  EXPECT_EQ(out[0], 0xba);
  EXPECT_EQ(agreement::X25519.id, agreement::AlgorithmId::X25519);
  EXPECT_EQ(&digest(SHA256, abc).algorithm(), &SHA256);
}

}  // namespace
}  // namespace klt_lc_typed
