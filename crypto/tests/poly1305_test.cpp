#include <gtest/gtest.h>
#include <klt_lc/poly1305.h>

#include <cstring>

#include "cipher_oracle.h"
#include "cipher_test_util.h"

using namespace cipher_test;

namespace {

Bytes tag_of(const Bytes &key, const Bytes &msg, const std::vector<size_t> &pieces) {
  // An odd offset shows the state needs no alignment.
  alignas(64) uint8_t storage[sizeof(POLY1305_STATE) + 1];
  auto *st = reinterpret_cast<POLY1305_STATE *>(storage + 1);
  CRYPTO_poly1305_init(st, key.data());
  size_t off = 0;
  for (size_t i = 0; off < msg.size(); i++) {
    size_t n = pieces.empty() ? msg.size() : std::min(pieces[i % pieces.size()], msg.size() - off);
    CRYPTO_poly1305_update(st, msg.data() + off, n);
    off += n;
  }
  CRYPTO_poly1305_update(st, nullptr, 0);
  Bytes mac(16);
  CRYPTO_poly1305_finish(st, mac.data());
  return mac;
}

TEST(Poly1305, Rfc8439Example) {
  Bytes key = hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  std::string text = "Cryptographic Forum Research Group";
  EXPECT_EQ("a8061dc1305136c6c22b8baf0c0127a9", to_hex(tag_of(key, Bytes(text.begin(), text.end()), {})));
}

// RFC 8439 appendix A.3 vectors whose accumulator ends between p and 2^130, or whose s addition
// carries through every limb: the masked choice of h - p and the carries of the last steps.
TEST(Poly1305, FinalReductionVectors) {
  auto rep = [](const char *byte, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += byte;
    return out;
  };
  const std::string zero = rep("00", 16), ff = rep("ff", 16), r1 = "01" + rep("00", 15),
                    r2 = "02" + rep("00", 15),
                    r4 = "0100000000000000"
                         "0400000000000000";
  const std::string m10 = "e33594d7505e43b900000000000000003394d7505e4379cd0100000000000000" + zero;
  struct Case {
    std::string key, msg, tag;
  };
  const Case cases[] = {
      {r2 + zero, ff, "03" + rep("00", 15)},
      {r2 + ff, "02" + rep("00", 15), "03" + rep("00", 15)},
      {r1 + zero, ff + "f0" + rep("ff", 15) + "11" + rep("00", 15), "05" + rep("00", 15)},
      {r1 + zero, ff + "fb" + rep("fe", 15) + rep("01", 16), zero},
      {r2 + zero, "fd" + rep("ff", 15), "fa" + rep("ff", 15)},
      {r4 + zero, m10 + "01" + rep("00", 15),
       "1400000000000000"
       "5500000000000000"},
      {r4 + zero, m10, "13" + rep("00", 15)},
  };
  for (const Case &c : cases) {
    for (const std::vector<size_t> &split : {std::vector<size_t>{}, std::vector<size_t>{1}}) {
      EXPECT_EQ(c.tag, to_hex(tag_of(hex(c.key), hex(c.msg), split))) << c.msg;
    }
  }
}

// Random keys and messages in random pieces equal the oracle, including keys that drive the
// accumulator to p and just beyond (r = 1 or 2 with all-ones messages, s = 0 or all ones).
TEST(Poly1305, MatchesOracleForAnySplit) {
  std::mt19937_64 rng(12);
  const std::vector<std::vector<size_t>> splits = {{}, {1}, {15}, {16}, {17}, {31}, {1, 15, 16, 17, 31}};
  for (size_t len : {0, 1, 15, 16, 17, 32, 33, 40, 48, 63, 64, 65, 80, 95, 96, 97, 1000}) {
    Bytes r1 = hex("01000000000000000000000000000000"), r2 = hex("02000000000000000000000000000000");
    r1.resize(32, 0);
    r2.resize(32, 0xff);
    Bytes keys[] = {random_bytes(rng, 32), r1, r2};
    for (const Bytes &key : keys) {
      for (int fill = 0; fill < 2; fill++) {
        Bytes msg = fill ? Bytes(len, 0xff) : random_bytes(rng, len);
        Bytes want = cipher_oracle::poly1305(key, msg);
        for (const auto &s : splits) ASSERT_EQ(to_hex(want), to_hex(tag_of(key, msg, s))) << len;
      }
    }
  }
}

}  // namespace
