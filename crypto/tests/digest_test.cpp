// Hashes through their own interfaces and the digest layer: standard vectors, an oracle on random
// lengths and update splits, block-boundary lengths, state export and import, and context handling.

#include <gtest/gtest.h>
#include <klt_lc/digest.h>
#include <klt_lc/err.h>
#include <klt_lc/md5.h>
#include <klt_lc/nid.h>
#include <klt_lc/sha.h>

#include "fipsmodule/digest/internal.h"
#include "internal.h"
#include "oracle.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// Checks every hash through the digest layer and several through their own state functions. Fixed
// vectors pin known results, while an independent oracle covers many lengths and ways of splitting
// the input. Methods are reached through getters whose pointers identify them, so lookups and
// contexts are compared by address. The remaining tests follow a state through its life: binding,
// copying, restarting, export and import, release, and refusal when a rule is broken.
struct Method {
  const char *oracle_name;
  const EVP_MD *(*getter)();
};

// Pairs each method with the name the oracle knows it by. The combined MD5 and SHA-1 method is not
// listed; it has a test of its own that joins two oracle results.
const Method kMethods[] = {
    {"md4", EVP_md4},
    {"md5", EVP_md5},
    {"ripemd160", EVP_ripemd160},
    {"sha1", EVP_sha1},
    {"sha224", EVP_sha224},
    {"sha256", EVP_sha256},
    {"sha384", EVP_sha384},
    {"sha512", EVP_sha512},
    {"sha512-224", EVP_sha512_224},
    {"sha512-256", EVP_sha512_256},
    {"sha3-224", EVP_sha3_224},
    {"sha3-256", EVP_sha3_256},
    {"sha3-384", EVP_sha3_384},
    {"sha3-512", EVP_sha3_512},
    {"shake128", EVP_shake128},
    {"shake256", EVP_shake256},
};

// Hashes in one call and returns exactly the bytes produced. A method with md_size 0 has
// extendable output, and for it len carries the requested length in. For the others the buffer
// starts at the largest digest size, len comes back with the real size, and the vector is cut to
// it.
Bytes digest(const EVP_MD *md, const Bytes &msg, unsigned xof_len = 0) {
  Bytes out(md->md_size == 0 ? xof_len : EVP_MAX_MD_SIZE);
  unsigned len = xof_len;
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr));
  out.resize(len);
  return out;
}

}  // namespace

// The type, sizes and flags callers size buffers and states by.
TEST(DigestMethods, Table) {
  struct Row {
    const EVP_MD *(*getter)();
    int type;
    unsigned md_size, block_size, ctx_size, flags;
  };
  // Several columns can be derived. The SHA-3 block size is 200 minus twice the digest, so 32
  // gives 136. The combined method adds its parts: 16 + 20 = 36 bytes of digest and 92 + 96 = 188
  // of state.
  const Row rows[] = {
      {EVP_md4, 257, 16, 64, 92, 0},          {EVP_md5, 4, 16, 64, 92, 0},
      {EVP_ripemd160, 117, 20, 64, 96, 0},    {EVP_sha1, 64, 20, 64, 96, 0},
      {EVP_sha224, 675, 28, 64, 112, 0},      {EVP_sha256, 672, 32, 64, 112, 0},
      {EVP_sha384, 673, 48, 128, 216, 0},     {EVP_sha512, 674, 64, 128, 216, 0},
      {EVP_sha512_224, 978, 28, 128, 216, 0}, {EVP_sha512_256, 962, 32, 128, 216, 0},
      {EVP_sha3_224, 965, 28, 144, 400, 0},   {EVP_sha3_256, 966, 32, 136, 400, 0},
      {EVP_sha3_384, 967, 48, 104, 400, 0},   {EVP_sha3_512, 968, 64, 72, 400, 0},
      {EVP_shake128, 979, 0, 168, 400, 4},    {EVP_shake256, 980, 0, 136, 400, 4},
      {EVP_md5_sha1, 114, 36, 64, 188, 0},
  };
  for (const Row &r : rows) {
    const EVP_MD *md = r.getter();
    // The getter must return the same object each time, because other tests and the contexts
    // compare methods by pointer.
    ASSERT_EQ(md, r.getter());
    EXPECT_EQ(EVP_MD_type(md), r.type);
    EXPECT_EQ(EVP_MD_size(md), r.md_size) << r.type;
    EXPECT_EQ(EVP_MD_block_size(md), r.block_size) << r.type;
    EXPECT_EQ(md->ctx_size, r.ctx_size) << r.type;
    EXPECT_EQ(EVP_MD_flags(md), r.flags) << r.type;
  }
}

// Signature algorithm names resolve to the digest they use. Spelling matters: all-capital and
// all-small forms of SHA256 are found, but mixed case or an added hyphen is not, and neither is
// the empty name.
TEST(DigestMethods, ByName) {
  const struct {
    const char *name;
    const EVP_MD *md;
  } cases[] = {
      {"SHA256", EVP_sha256()},
      {"sha256", EVP_sha256()},
      {"RSA-SHA256", EVP_sha256()},
      {"sha256WithRSAEncryption", EVP_sha256()},
      {"ecdsa-with-SHA1", EVP_sha1()},
      {"DSA-SHA", EVP_sha1()},
      {"dsaWithSHA1", EVP_sha1()},
      {"MD5-SHA1", EVP_md5_sha1()},
      {"md4", EVP_md4()},
      {"RIPEMD160", EVP_ripemd160()},
      {"SHA512-224", EVP_sha512_224()},
      {"sha3-384", EVP_sha3_384()},
      {"SHAKE256", EVP_shake256()},
      {"RSA-MD5", EVP_md5()},
      {"Sha256", nullptr},
      {"SHA-256", nullptr},
      {"", nullptr},
  };
  for (const auto &c : cases) EXPECT_EQ(EVP_get_digestbyname(c.name), c.md) << c.name;
}

// Published vectors (FIPS 180-4 examples, FIPS 202, RFC 1320/1321, the RIPEMD-160 paper).
TEST(DigestKnownAnswers, StandardVectors) {
  const std::string abc = "abc";
  const std::string two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const struct {
    const EVP_MD *md;
    std::string msg;
    const char *hex;
  } cases[] = {
      {EVP_md4(), abc, "a448017aaf21d8525fc10ae87aa6729d"},
      {EVP_md5(), abc, "900150983cd24fb0d6963f7d28e17f72"},
      {EVP_md5(), "", "d41d8cd98f00b204e9800998ecf8427e"},
      {EVP_ripemd160(), abc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {EVP_sha1(), abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {EVP_sha1(), two_block, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {EVP_sha224(), abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {EVP_sha256(), abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {EVP_sha256(), "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {EVP_sha256(), two_block, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {EVP_sha384(), abc,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {EVP_sha512(), abc,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feeb"
       "bd454d4423643ce80e2a9ac94fa54ca49f"},
      {EVP_sha512_224(), abc, "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
      {EVP_sha512_256(), abc, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
      {EVP_sha3_256(), abc, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {EVP_sha3_256(), "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {EVP_sha3_512(), abc,
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e393"
       "4057340b4cf408d5a56592f8274eec53f0"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(to_hex(digest(c.md, lc_test::bytes_of(c.msg))), c.hex) << EVP_MD_type(c.md) << " " << c.msg;
  }
  // The braces pass an empty message, and 32 is the output length requested, since these methods
  // have none of their own.
  EXPECT_EQ(to_hex(digest(EVP_shake128(), {}, 32)),
            "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  EXPECT_EQ(to_hex(digest(EVP_shake256(), {}, 32)),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f");

  uint8_t out[32];
  // A null pointer is accepted with length 0, and the function returns the output buffer it was
  // given.
  EXPECT_EQ(SHA256(nullptr, 0, out), out);
  EXPECT_EQ(to_hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  uint8_t out384[48], out512[64];
  SHA384(reinterpret_cast<const uint8_t *>("abc"), 3, out384);
  SHA512(reinterpret_cast<const uint8_t *>("abc"), 3, out512);
  // The direct functions are compared with the digest layer, whose results for the same input were
  // pinned by the table above.
  EXPECT_EQ(to_hex(out384, 48), to_hex(digest(EVP_sha384(), lc_test::bytes_of("abc"))));
  EXPECT_EQ(to_hex(out512, 64), to_hex(digest(EVP_sha512(), lc_test::bytes_of("abc"))));
}

// Every length up to a few blocks (all the padding boundaries) and random longer inputs fed in
// random pieces, against an independent implementation.
TEST(DigestOracle, RandomLengthsAndSplits) {
  // A fixed seed makes a failing length or split reproducible.
  lc_test::Rng rng(1);
  for (const Method &m : kMethods) {
    const EVP_MD *md = m.getter();
    const bool xof = md->md_size == 0;
    // 420 passes two full blocks of the largest block size, 168, and three of SHA-512's 128.
    for (size_t len = 0; len < 420; len++) {
      const Bytes msg = rng.bytes(len);
      // Adding 1 keeps the requested output from being empty.
      const unsigned xof_len = xof ? unsigned(1 + rng.below(400)) : 0;
      ASSERT_EQ(to_hex(digest(md, msg, xof_len)), to_hex(lc_oracle::hash(m.oracle_name, msg, xof_len)))
          << m.oracle_name << " len " << len;
    }
    for (int iter = 0; iter < 40; iter++) {
      const Bytes msg = rng.bytes(rng.below(5000));
      EVP_MD_CTX ctx;
      EVP_MD_CTX_init(&ctx);
      ASSERT_TRUE(EVP_DigestInit_ex(&ctx, md, nullptr));
      // The loop header has no step because the piece size varies. The minimum caps the last piece
      // at what is left, so off ends exactly at the message size.
      for (size_t off = 0; off < msg.size();) {
        const size_t n = std::min(msg.size() - off, rng.below(300));
        ASSERT_TRUE(EVP_DigestUpdate(&ctx, msg.data() + off, n));
        off += n;
      }
      Bytes out;
      if (xof) {
        // 200 bytes is more than either SHAKE block size, 168 or 136, so producing it takes a
        // second permutation of the state.
        out.resize(200);
        // Called through the method itself, because EVP_DigestFinal_ex refuses extendable-output
        // methods.
        ASSERT_TRUE(md->final_xof(&ctx, out.data(), out.size()));
      } else {
        out.resize(md->md_size);
        unsigned len;
        ASSERT_TRUE(EVP_DigestFinal_ex(&ctx, out.data(), &len));
        EXPECT_EQ(len, md->md_size);
      }
      EXPECT_EQ(to_hex(out), to_hex(lc_oracle::hash(m.oracle_name, msg, xof ? 200 : 0))) << m.oracle_name;
      EVP_MD_CTX_cleanup(&ctx);
    }
  }
}

// The expected value is the 16-byte MD5 followed by the 20-byte SHA-1 of the same message.
TEST(DigestOracle, Md5Sha1IsBothSideBySide) {
  const Bytes msg = lc_test::bytes_of("side by side");
  Bytes want = lc_oracle::hash("md5", msg);
  const Bytes sha1 = lc_oracle::hash("sha1", msg);
  want.insert(want.end(), sha1.begin(), sha1.end());
  EXPECT_EQ(to_hex(digest(EVP_md5_sha1(), msg)), to_hex(want));
}

TEST(DigestContext, ReuseCopyAndErrors) {
  const Bytes abc = lc_test::bytes_of("abc");
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  EXPECT_EQ(EVP_DigestUpdate(&ctx, abc.data(), 3), 0);  // nothing bound

  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  // Kept only to compare addresses after the restart.
  void *state = ctx.md_data;
  for (char c : std::string("abc")) ASSERT_TRUE(EVP_DigestUpdate(&ctx, &c, 1));
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // The _ex form leaves the method bound, which is what allows the restart below to reuse the
  // buffer.
  ASSERT_TRUE(EVP_DigestFinal_ex(&ctx, out, &len));
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(to_hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Restarting with the same method keeps the state buffer.
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  EXPECT_EQ(ctx.md_data, state);
  ASSERT_TRUE(EVP_DigestUpdate(&ctx, "ab", 2));

  // A copy taken mid-message is independent of its source.
  EVP_MD_CTX copy;
  EVP_MD_CTX_init(&copy);
  ASSERT_TRUE(EVP_MD_CTX_copy_ex(&copy, &ctx));
  ASSERT_TRUE(EVP_DigestUpdate(&ctx, "c", 1));
  // The copy is finished after the source has taken in "c". If the two shared a state, this would
  // give the hash of "abc" instead of "ab". A null length pointer is allowed here.
  ASSERT_TRUE(EVP_DigestFinal_ex(&copy, out, nullptr));
  EXPECT_EQ(to_hex(out, 32), to_hex(digest(EVP_sha256(), lc_test::bytes_of("ab"))));
  ASSERT_TRUE(EVP_DigestFinal_ex(&ctx, out, nullptr));
  EXPECT_EQ(to_hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Copying into a context bound to another method replaces its state.
  EVP_MD_CTX other;
  EVP_MD_CTX_init(&other);
  // SHA-512 needs a 216-byte state and SHA-256 one of 112, so the copy cannot simply keep the
  // target's method and buffer description.
  ASSERT_TRUE(EVP_DigestInit_ex(&other, EVP_sha512(), nullptr));
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  ASSERT_TRUE(EVP_MD_CTX_copy_ex(&other, &ctx));
  EXPECT_EQ(other.digest, EVP_sha256());
  // Nothing was fed to the source before the copy, so the result is the hash of the empty message.
  ASSERT_TRUE(EVP_DigestFinal(&other, out, &len));
  EXPECT_EQ(to_hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(other.digest, nullptr);  // EVP_DigestFinal empties the context

  ERR_clear_error();
  EVP_MD_CTX empty;
  EVP_MD_CTX_init(&empty);
  // A source without a method is an error, not an empty copy. The null source below must fail the
  // same way.
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&copy, &empty), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED));
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&copy, nullptr), 0);
  EXPECT_EQ(EVP_MD_CTX_cleanup(nullptr), 1);
  EVP_MD_CTX_cleanse(&empty);
  EXPECT_EQ(empty.digest, nullptr);

  // ctx was bound again for the copy above and still holds a state. other needs no cleanup because
  // EVP_DigestFinal already emptied it.
  EVP_MD_CTX_cleanup(&ctx);
  EVP_MD_CTX_cleanup(&copy);
  ERR_clear_error();
}

TEST(DigestContext, ExtendableOutput) {
  ERR_clear_error();
  uint8_t out[100];
  // On the way in, len is the number of output bytes wanted.
  unsigned len = 100;
  ASSERT_TRUE(EVP_Digest("abc", 3, out, &len, EVP_shake128(), nullptr));
  EXPECT_EQ(to_hex(out, 100), to_hex(lc_oracle::hash("shake128", lc_test::bytes_of("abc"), 100)));

  // The fill pattern shows whether the refused call below wrote anything.
  memset(out, 0x55, sizeof(out));
  // Without a length pointer the output size is unknown, so the call must fail before touching the
  // buffer.
  EXPECT_EQ(EVP_Digest("abc", 3, out, nullptr, EVP_shake128(), nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(out[0], 0x55);

  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_shake256(), nullptr));
  ERR_clear_error();
  // The ordinary finish is refused for this method but leaves the context bound. EVP_DigestFinal
  // fails as well, yet still releases it, which is why no cleanup follows.
  EXPECT_EQ(EVP_DigestFinal_ex(&ctx, out, &len), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EXPECT_EQ(EVP_DigestFinal(&ctx, out, &len), 0);
  EXPECT_EQ(ctx.digest, nullptr);
  EXPECT_EQ(ctx.md_data, nullptr);
  ERR_clear_error();
}

// The closing block: 55 bytes fit one block, 56..63 need two; 64 bytes is compressed by the update.
TEST(HashStates, BoundaryLengthsAgreeWithOneShot) {
  lc_test::Rng rng(7);
  // For 64-byte blocks, 55 + 1 marker + 8 length bytes fill 64 exactly. For 128-byte blocks the
  // length takes 16, so 111 + 1 + 16 = 128 fits and 112 spills into a second block.
  for (size_t len : {55, 56, 63, 64, 65, 111, 112, 127, 128, 129}) {
    const Bytes msg = rng.bytes(len);
    SHA256_STATE s256;
    SHA256_Init(&s256);
    // Single-byte updates force all input through the pending buffer, while the SHA-512 part below
    // passes it in one piece.
    for (uint8_t b : msg) SHA256_Update(&s256, &b, 1);
    // A full block is compressed at once and never left waiting: 64 bytes leave 0 pending and 65
    // leave 1.
    EXPECT_EQ(s256.pending, len % 64);
    uint8_t out[64];
    ASSERT_TRUE(SHA256_Final(out, &s256));
    EXPECT_EQ(to_hex(out, 32), to_hex(lc_oracle::hash("sha256", msg)));
    // Finishing must also wipe the buffered message bytes from the state.
    for (uint8_t b : s256.block) EXPECT_EQ(b, 0);

    SHA512_STATE s512;
    SHA512_Init(&s512);
    SHA512_Update(&s512, msg.data(), len);
    ASSERT_TRUE(SHA512_Final(out, &s512));
    EXPECT_EQ(to_hex(out, 64), to_hex(lc_oracle::hash("sha512", msg)));
  }
}

TEST(HashStates, ExportAndImport) {
  const Bytes block(64, 'x');
  SHA256_STATE s;
  SHA256_Init(&s);
  SHA256_Update(&s, block.data(), 64);
  uint8_t h[64];
  uint64_t n = 0;
  ASSERT_TRUE(SHA256_get_state(&s, h, &n));
  // The count is in bits, so one 64-byte block reads as 512.
  EXPECT_EQ(n, 512u);
  SHA256_STATE restored;
  ASSERT_TRUE(SHA256_Init_from_state(&restored, h, n));
  // Comparing the whole structure also covers the count, the pending number and the block buffer,
  // not just the chaining words.
  EXPECT_EQ(memcmp(&restored, &s, sizeof(s)), 0);
  SHA256_Update(&s, "y", 1);
  // One extra byte is now pending. The export has no room for it, so it must be refused away from
  // a block boundary.
  EXPECT_EQ(SHA256_get_state(&s, h, &n), 0);

  // SHA-224 exports all eight words.
  SHA256_STATE s224;
  SHA224_Init(&s224);
  SHA224_Update(&s224, block.data(), 64);
  // The fill value marks bytes the export leaves alone. Writing only the seven words of a SHA-224
  // digest would leave 28 to 31 as they were.
  memset(h, 0xee, sizeof(h));
  ASSERT_TRUE(SHA224_get_state(&s224, h, &n));
  uint8_t word7[4];
  memcpy(word7, h + 28, 4);
  EXPECT_EQ(CRYPTO_memcmp(word7, "\xee\xee\xee\xee", 4) != 0, true);
  // Reads the last four bytes as a big-endian number and compares it with the eighth chaining
  // word.
  EXPECT_EQ(((uint32_t(h[28]) << 24) | (uint32_t(h[29]) << 16) | (uint32_t(h[30]) << 8) | h[31]), s224.h[7]);

  // MD5 exports its words big-endian; the round trip finishes to the same digest.
  MD5_STATE m;
  MD5_Init(&m);
  MD5_Update(&m, block.data(), 64);
  ASSERT_TRUE(MD5_get_state(&m, h, &n));
  // MD5 digests are written little-endian, so the byte order of this export differs from that of
  // the finished digest.
  EXPECT_EQ((uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | h[3], m.h[0]);
  MD5_STATE m2;
  ASSERT_TRUE(MD5_Init_from_state(&m2, h, n));
  uint8_t d1[16], d2[16];
  // Both states finish with the length in their padding, so equal digests show that the count was
  // restored along with the words.
  MD5_Final(d1, &m);
  MD5_Final(d2, &m2);
  EXPECT_EQ(to_hex(d1, 16), to_hex(d2, 16));

  // SHA-1 from the initial value at count 0 behaves like SHA1_Init; 100 bits is no block boundary.
  const uint8_t iv[20] = {0x67, 0x45, 0x23, 0x01, 0xef, 0xcd, 0xab, 0x89, 0x98, 0xba,
                          0xdc, 0xfe, 0x10, 0x32, 0x54, 0x76, 0xc3, 0xd2, 0xe1, 0xf0};
  SHA1_STATE a, b;
  SHA1_Init(&a);
  ASSERT_TRUE(SHA1_Init_from_state(&b, iv, 0));
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
  // The count must be a multiple of the 512-bit block.
  EXPECT_EQ(SHA1_Init_from_state(&b, iv, 100), 0);

  SHA512_STATE w;
  SHA512_Init(&w);
  const Bytes big(128, 'z');
  SHA512_Update(&w, big.data(), 128);
  ASSERT_TRUE(SHA512_get_state(&w, h, &n));
  EXPECT_EQ(n, 1024u);
  SHA512_STATE w2;
  ASSERT_TRUE(SHA512_Init_from_state(&w2, h, n));
  EXPECT_EQ(memcmp(w2.h, w.h, sizeof(w.h)), 0);
  // 512 bits is a whole block for SHA-256 but only half of SHA-512's 1024, so the same count is
  // refused here.
  EXPECT_EQ(SHA512_Init_from_state(&w2, h, 512), 0);
  SHA512_Update(&w, "q", 1);
  EXPECT_EQ(SHA512_get_state(&w, h, &n), 0);
  SHA512_STATE s384;
  SHA384_Init(&s384);
  SHA384_Update(&s384, big.data(), 128);
  // A SHA-384 digest ends at byte 48. Clearing the buffer first lets nonzero bytes at the very end
  // show that the full state was exported.
  memset(h, 0, sizeof(h));
  ASSERT_TRUE(SHA384_get_state(&s384, h, &n));
  EXPECT_NE(h[63] | h[62] | h[61] | h[60], 0);  // all 64 bytes written
}

TEST(HashStates, FinishLengthRules) {
  uint8_t out[64];
  memset(out, 0xaa, sizeof(out));
  SHA256_STATE s;
  SHA224_Init(&s);
  // SHA-224 and SHA-256 share a state type, so the finish functions must notice a state begun for
  // the other length and write nothing. Both directions are tried.
  EXPECT_EQ(SHA256_Final(out, &s), 0);
  EXPECT_EQ(out[0], 0xaa);
  SHA256_Init(&s);
  EXPECT_EQ(SHA224_Final(out, &s), 0);
  EXPECT_EQ(out[0], 0xaa);

  // SHA512_Final follows the state's own length.
  SHA512_STATE w;
  SHA384_Init(&w);
  ASSERT_TRUE(SHA512_Final(out, &w));
  // The refused calls left the fill in place, so byte 48 shows that a 48-byte digest was written
  // and not 64.
  EXPECT_EQ(out[48], 0xaa);
  EXPECT_EQ(to_hex(out, 48), to_hex(lc_oracle::hash("sha384", {})));
  SHA512_Init(&w);
  // A null output buffer is reported as failure rather than written to.
  EXPECT_EQ(sha512_final_impl(nullptr, 64, &w), 0);

  SHA512_Init(&w);
  // Unlike the SHA-224 and SHA-256 pair, this mismatch aborts the process. The death test runs it
  // in a child process and matches the text of the failed condition.
  EXPECT_DEATH(SHA384_Final(out, &w), "sha->md_len == SHA384_DIGEST_LENGTH");
  SHA512_224_Init(&w);
  // 20 is neither a multiple of 8 nor 28, so the check fails. 28 is not a multiple of 8 either and
  // needs its own clause. The backslashes keep the bars from being read as regex alternation.
  EXPECT_DEATH(sha512_final_impl(out, 20, &w), "md_len % 8 == 0 \\|\\| md_len == SHA512_224_DIGEST_LENGTH");
}

// A failed allocation for a new method leaves the context bound to the method whose state it holds.
TEST(DigestContext, FailedRebindKeepsMethodAndState) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  ASSERT_TRUE(EVP_DigestUpdate(&ctx, "ab", 2));
  void *state = ctx.md_data;
  // Makes the very next allocation fail. Moving from SHA-256 to SHA-512 needs a larger state, so
  // the rebind cannot avoid allocating.
  CRYPTO_fail_malloc_after_for_testing(1);
  EXPECT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha512(), nullptr), 0);
  CRYPTO_fail_malloc_after_for_testing(0);
  EXPECT_EQ(ctx.digest, EVP_sha256());
  EXPECT_EQ(ctx.md_data, state);
  // Finishing the message shows that the contents survived too: "ab" from before the failure plus
  // "c" must hash as "abc".
  ASSERT_TRUE(EVP_DigestUpdate(&ctx, "c", 1));
  uint8_t out[32];
  ASSERT_TRUE(EVP_DigestFinal(&ctx, out, nullptr));
  EXPECT_EQ(to_hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ERR_clear_error();
}

TEST(HashStates, BrokenPendingCountStops) {
  SHA256_STATE s;
  SHA256_Init(&s);
  // Valid pending counts run from 0 to 63. At 64 the padding marker would land just past the block
  // buffer, so finishing has to stop the process before writing.
  s.pending = 64;
  uint8_t out[32];
  EXPECT_DEATH(SHA256_Final(out, &s), "n < block_size");
}
