/*
 * Puts the AES-GCM-SIV assembly routines together into a complete seal and open, and checks them
 * against Wycheproof vectors. The constructor derives the per-nonce keys and tables; polyval then
 * folds the AAD and the plaintext into one accumulator, and finish_tag adds the lengths and nonce
 * and encrypts the result. That tag also starts the counter, so sealing must hash before it
 * encrypts, while opening decrypts first and recomputes the tag last.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_extra/siv_internal.h"
#include "cipher_test_util.h"

using namespace cipher_test;

namespace {

// Word 1 follows CPUID leaf 1 ECX: bit 25 is AES-NI, bit 1 PCLMULQDQ, bit 28 AVX and bit 19
// SSE4.1.
bool supported() {
  uint32_t raw[4];
  CRYPTO_raw_cpu_caps(raw);
  return ((raw[1] >> 25) & 1) && ((raw[1] >> 1) & 1) && ((raw[1] >> 28) & 1) && ((raw[1] >> 19) & 1);
}

// AES-GCM-SIV assembled from the building blocks; returns ciphertext || tag, or for open the
// plaintext when the tag matches and an empty optional otherwise.
struct Siv {
  bool aes256;
  // Fifteen round keys are the AES-256 size; AES-128 needs eleven. ks expands the caller's key and
  // serves only the derivation, while enc_ks expands the derived key and encrypts both message and
  // tag.
  uint8_t ks[16 * 15], enc_ks[16 * 15], htable[16 * 8], htable6[16 * 6], auth_key[16];

  Siv(const Bytes &key, const Bytes &nonce) : aes256(key.size() == 32) {
    // The derivation yields 16-byte blocks of which only the first 8 bytes are used: blocks 0 and
    // 1 form auth_key, and the encryption key comes from blocks 2 to 5 for AES-256 or 2 and 3 for
    // AES-128.
    uint8_t nb[16] = {0}, derived[16 * 6];
    memcpy(nb, nonce.data(), 12);
    if (aes256) {
      aes256gcmsiv_aes_ks(key.data(), ks);
      aes256gcmsiv_kdf(nb, derived, ks);
    } else {
      aes128gcmsiv_aes_ks(key.data(), ks);
      aes128gcmsiv_kdf(nb, derived, ks);
    }
    memcpy(auth_key, derived, 8);
    memcpy(auth_key + 8, derived + 16, 8);
    uint8_t enc_key[32];
    for (int i = 0; i < (aes256 ? 4 : 2); i++) memcpy(enc_key + 8 * i, derived + 16 * (2 + i), 8);
    // The x1 routine expands the key and encrypts a block in one call; its ciphertext is discarded
    // because only enc_ks is wanted.
    uint8_t scratch_out[16], zero[16] = {0};
    if (aes256) {
      aes256gcmsiv_aes_ks_enc_x1(zero, scratch_out, enc_ks, enc_key);
    } else {
      aes128gcmsiv_aes_ks_enc_x1(zero, scratch_out, enc_ks, enc_key);
    }
    aesgcmsiv_htable_init(htable, auth_key);
    aesgcmsiv_htable6_init(htable6, auth_key);
  }

  static Bytes padded(const Bytes &b) {
    Bytes p = b;
    p.resize((b.size() + 15) / 16 * 16, 0);
    return p;
  }
  void polyval(uint8_t t[16], const Bytes &data, bool horner) {
    Bytes p = padded(data);
    if (horner) {
      aesgcmsiv_polyval_horner(t, auth_key, p.data(), p.size() / 16);
    } else {
      aesgcmsiv_htable_polyval(htable, p.data(), p.size(), t);
    }
  }
  void finish_tag(uint8_t t[16], const Bytes &nonce, size_t ad_len, size_t pt_len, uint8_t tag[16]) {
    uint8_t lens[16];
    // Lengths are hashed in bits as little-endian 64-bit values, relying on the x86 byte order: 20
    // bytes of AAD give 160.
    uint64_t a = uint64_t(ad_len) * 8, m = uint64_t(pt_len) * 8;
    memcpy(lens, &a, 8);
    memcpy(lens + 8, &m, 8);
    aesgcmsiv_polyval_horner(t, auth_key, lens, 1);
    for (int i = 0; i < 12; i++) t[i] ^= nonce[i];
    // Clearing the top bit keeps the tag input distinct from the counter blocks, which have that
    // bit set.
    t[15] &= 0x7f;
    if (aes256) {
      aes256gcmsiv_ecb_enc_block(t, tag, enc_ks);
    } else {
      aes128gcmsiv_ecb_enc_block(t, tag, enc_ks);
    }
  }
  Bytes seal(const Bytes &nonce, const Bytes &ad, const Bytes &pt, bool x8, bool horner) {
    uint8_t t[16] = {0}, tag[16];
    // AAD and plaintext go through opposite routines, so either value of horner also checks that
    // one routine can continue the other's accumulator.
    polyval(t, ad, horner);
    polyval(t, pt, !horner);
    finish_tag(t, nonce, ad.size(), pt.size(), tag);
    Bytes in = padded(pt), out(in.size());
    auto f = aes256 ? (x8 ? aes256gcmsiv_enc_msg_x8 : aes256gcmsiv_enc_msg_x4)
                    : (x8 ? aes128gcmsiv_enc_msg_x8 : aes128gcmsiv_enc_msg_x4);
    f(in.data(), out.data(), tag, enc_ks, in.size());
    out.resize(pt.size());
    out.insert(out.end(), tag, tag + 16);
    return out;
  }
  // Returns false for input shorter than a tag or for a mismatch, and writes *pt only once the tag
  // matches.
  bool open(const Bytes &nonce, const Bytes &ad, const Bytes &ct_tag, Bytes *pt) {
    if (ct_tag.size() < 16) return false;
    Bytes ct(ct_tag.begin(), ct_tag.end() - 16), tag(ct_tag.end() - 16, ct_tag.end());
    // The first 16 bytes hold the running POLYVAL value and the next 16 the tag that starts the
    // counter. The decrypt routine hashes the plaintext it produces into the first part.
    alignas(16) uint8_t state[16 * 6] = {0};
    polyval(state, ad, false);
    memcpy(state + 16, tag.data(), 16);
    Bytes out(ct.size());
    (aes256 ? aes256gcmsiv_dec : aes128gcmsiv_dec)(ct.data(), out.data(), state, htable6, enc_ks, ct.size());
    size_t whole = ct.size() / 16 * 16;
    if (whole < ct.size()) {
      // The partial last block: encrypt its counter block directly.
      uint8_t cb[16];
      memcpy(cb, tag.data(), 16);
      cb[15] |= 0x80;
      // The counter is the first four bytes, little-endian, and moves one step per block: for 37
      // bytes of ciphertext whole is 32, so it advances by 2 for the last 5 bytes.
      uint32_t c;
      memcpy(&c, cb, 4);
      c += uint32_t(whole / 16);
      memcpy(cb, &c, 4);
      uint8_t ks_block[16];
      (aes256 ? aes256gcmsiv_ecb_enc_block : aes128gcmsiv_ecb_enc_block)(cb, ks_block, enc_ks);
      for (size_t i = whole; i < ct.size(); i++) out[i] = ct[i] ^ ks_block[i - whole];
      Bytes rest(out.begin() + long(whole), out.end());
      polyval(state, rest, true);
    }
    uint8_t want[16];
    finish_tag(state, nonce, ad.size(), ct.size(), want);
    if (memcmp(want, tag.data(), 16) != 0) return false;
    *pt = out;
    return true;
  }
};

class SivTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!supported()) GTEST_SKIP() << "needs AES-NI, PCLMULQDQ and AVX";
  }
};

// Wycheproof vectors through every variant: both POLYVAL routines and both counter-mode widths
// for sealing, the fused decrypt-and-hash routine for opening.
TEST_F(SivTest, Wycheproof) {
  auto j = wycheproof("aes_gcm_siv_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto &g : j["testGroups"]) {
    if (g["ivSize"] != 96 || g["tagSize"] != 128) continue;
    for (const auto &t : g["tests"]) {
      Bytes key = hex(t["key"].get<std::string>()), iv = hex(t["iv"].get<std::string>()),
            aad = hex(t["aad"].get<std::string>()), msg = hex(t["msg"].get<std::string>()),
            ct = hex(t["ct"].get<std::string>()), tag = hex(t["tag"].get<std::string>());
      if (key.size() != 16 && key.size() != 32) continue;
      Siv siv(key, iv);
      Bytes want = ct;
      want.insert(want.end(), tag.begin(), tag.end());
      Bytes opened;
      bool ok = siv.open(iv, aad, want, &opened);
      if (t["result"] == "valid") {
        // Bit 0 of v picks the x8 width and bit 1 the hashing order, so four passes cover the
        // combinations.
        for (int v = 0; v < 4; v++) {
          ASSERT_EQ(to_hex(want), to_hex(siv.seal(iv, aad, msg, v & 1, v & 2))) << t["tcId"];
        }
        ASSERT_TRUE(ok) << t["tcId"];
        ASSERT_EQ(to_hex(msg), to_hex(opened));
      } else {
        EXPECT_FALSE(ok) << t["tcId"];
      }
      n++;
    }
  }
  EXPECT_GT(n, 50);
}

// Table hashing groups blocks differently from Horner's rule but must agree for every count.
TEST_F(SivTest, TableAndHornerAgree) {
  std::mt19937_64 rng(23);
  Bytes h = random_bytes(rng, 16);
  uint8_t table[16 * 8];
  aesgcmsiv_htable_init(table, h.data());
  // The counts lie below, on and just past multiples of eight, the number of table entries, and
  // include an empty input.
  for (size_t blocks : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 40}) {
    Bytes data = random_bytes(rng, 16 * blocks), start = random_bytes(rng, 16);
    Bytes a = start, b = start;
    aesgcmsiv_htable_polyval(table, data.data(), data.size(), a.data());
    aesgcmsiv_polyval_horner(b.data(), h.data(), data.data(), blocks);
    EXPECT_EQ(to_hex(b), to_hex(a)) << blocks;
    if (blocks == 0) {
      EXPECT_EQ(start, a);
    }
  }
  // Decryption with fewer than 16 bytes leaves the accumulator alone.
  alignas(16) uint8_t state[96];
  memset(state, 0x5a, sizeof(state));
  uint8_t ks[16 * 11] = {0}, table6[16 * 6] = {0}, out[16] = {0}, in[16] = {0};
  aes128gcmsiv_dec(in, out, state, table6, ks, 15);
  EXPECT_EQ(0x5a, state[0]);
  EXPECT_TRUE(all_zero(out, 16));
}

}  // namespace
