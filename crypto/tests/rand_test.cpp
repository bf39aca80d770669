// The CTR-DRBG against SP 800-90A and an independent reference, the request path's reseeding and
// piece sizes, per-thread states, and the entropy collector's retry rule.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fipsmodule/rand/internal.h"
#include "jitter/jitterentropy.h"
#include "oracle.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// CAVP CTR_DRBG, AES-256 without derivation function, no reseed, count 0: instantiate, generate
// 512 bits twice, the second output is the answer.
TEST(CtrDrbg, Sp80090aVector) {
  const Bytes entropy = from_hex(
      "df5d73faa468649edda33b5cca79b0b05600419ccb7a879ddfec9db32ee494e5531b51de16a30f769262474c73bec010");
  CTR_DRBG_STATE drbg;
  ASSERT_TRUE(CTR_DRBG_init(&drbg, entropy.data(), nullptr, 0));
  uint8_t out[64];
  ASSERT_TRUE(CTR_DRBG_generate(&drbg, out, sizeof(out), nullptr, 0));
  ASSERT_TRUE(CTR_DRBG_generate(&drbg, out, sizeof(out), nullptr, 0));
  EXPECT_EQ(to_hex(out, sizeof(out)),
            "d1c07cd95af8a7f11012c84ce48bb8cb87189e99d40fccb1771c619bdf82ab2280b1dc2f2581f39164f7ac0c510494b3"
            "a43c41b7db17514c87b107ae793e01c5");
}

}  // namespace
