/*
 * Exercises the AEAD methods through the EVP_AEAD_CTX calls and, for length limits and saved
 * state, through the slots of the method table itself. Expected bytes come from cipher_oracle or
 * from Wycheproof vectors, so a seal is compared byte for byte and an open has to restore the
 * message. A test initialises a context, seals or opens with it, and after a refusal reads the
 * newest entry of the error queue, which is why the queue is often cleared just before the call
 * that should fail. The TLS variants carry nonce state in the context, so in their tests the order
 * of the seals is itself what is checked.
 */
#include <gtest/gtest.h>
#include <klt_lc/aead.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>
#include <memory>

#include "cipher_oracle.h"
#include "cipher_test_util.h"

using namespace cipher_test;

namespace {

// One row per method under test. key_len and id are expected values that TableFields compares with
// the table, while chacha chooses the oracle and the places where ChaCha20-Poly1305 is expected to
// behave differently from GCM, such as nonce length or error reason.
struct Method {
  const char *name;
  const EVP_AEAD *(*get)();
  size_t key_len;
  uint16_t id;
  bool chacha;
};

// Methods whose seal takes any nonce (the record variants are tested apart).
const Method kPlain[] = {
    {"aes_128_gcm", EVP_aead_aes_128_gcm, 16, 16, false},
    {"aes_256_gcm", EVP_aead_aes_256_gcm, 32, 18, false},
    {"chacha20_poly1305", EVP_aead_chacha20_poly1305, 32, 5, true},
};
// The record variants appear here but not in kPlain, because the parameterised tests seal with
// random or repeated nonces and the variants' nonce rules would refuse those.
const Method kAll[] = {
    {"chacha20_poly1305", EVP_aead_chacha20_poly1305, 32, 5, true},
    {"aes_128_gcm", EVP_aead_aes_128_gcm, 16, 16, false},
    {"aes_256_gcm", EVP_aead_aes_256_gcm, 32, 18, false},
    {"aes_128_gcm_tls12", EVP_aead_aes_128_gcm_tls12, 16, 21, false},
    {"aes_256_gcm_tls12", EVP_aead_aes_256_gcm_tls12, 32, 22, false},
    {"aes_128_gcm_tls13", EVP_aead_aes_128_gcm_tls13, 16, 23, false},
    {"aes_256_gcm_tls13", EVP_aead_aes_256_gcm_tls13, 32, 24, false},
};

// Peeking leaves the entry in the queue, so a test can ask for the library and the reason of the
// same error. An old entry stays visible too until ERR_clear_error runs.
int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

// Owns a context for the length of a test. Zeroing makes aead null until an init succeeds, and the
// destructor relies on this: it calls the method's cleanup slot only when a method was installed,
// so a test may leave at a failed ASSERT or after a refused init.
struct Ctx {
  EVP_AEAD_CTX ctx;
  Ctx() { EVP_AEAD_CTX_zero(&ctx); }
  ~Ctx() {
    if (ctx.aead) ctx.aead->cleanup(&ctx);
  }
  // Lets a test write &ctx wherever the library wants an EVP_AEAD_CTX pointer. Fields are still
  // reached as ctx.ctx, and & no longer gives the address of the wrapper.
  EVP_AEAD_CTX *operator&() { return &ctx; }
};

// Returns ciphertext followed by the full 16-byte tag, the same layout EVP_AEAD_CTX_seal writes,
// so results can be compared without splitting them.
Bytes oracle_seal(const Method &m, const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &pt) {
  return m.chacha ? cipher_oracle::chapoly_seal(key, nonce, ad, pt)
                  : cipher_oracle::aes_gcm_seal(key, nonce, ad, pt);
}

TEST(AeadMethods, TableFields) {
  for (const auto &m : kAll) {
    const EVP_AEAD *a = m.get();
    EXPECT_EQ(a, m.get()) << "one table per method";
    EXPECT_EQ(m.key_len, a->key_len);
    EXPECT_EQ(12, a->nonce_len);
    EXPECT_EQ(16, a->max_overhead);
    EXPECT_EQ(16, a->max_tag_len);
    EXPECT_EQ(m.id, a->method_id);
    EXPECT_EQ(1, a->supports_extra_in);
    EXPECT_NE(nullptr, a->init);
    // With these two slots null, the calls that take a direction or open a joined ciphertext and
    // tag must be served through other slots. InitFailures and the open tests depend on that path
    // working.
    EXPECT_EQ(nullptr, a->init_with_direction);
    EXPECT_EQ(nullptr, a->open);
    EXPECT_NE(nullptr, a->cleanup);
  }
}

class AeadPlainTest : public ::testing::TestWithParam<Method> {};

// Random messages sealed in place and out of place equal the oracle; opening restores them; a
// flipped bit anywhere fails and leaves the whole output room zero.
TEST_P(AeadPlainTest, SealOpenAgainstOracle) {
  const Method &m = GetParam();
  // The fixed seed gives the same keys, nonces and messages on every run, so a failing round can
  // be reproduced.
  std::mt19937_64 rng(21);
  for (int t = 0; t < 40; t++) {
    // ChaCha20-Poly1305 takes 12-byte nonces only, whereas GCM is tried with 1 to 40 bytes.
    Bytes key = random_bytes(rng, m.key_len), nonce = random_bytes(rng, m.chacha ? 12 : 1 + rng() % 40);
    // GCM uses a 12-byte nonce directly in its first counter block and hashes other lengths, so
    // every third round forces 12 to cover both paths. resize cuts longer nonces and pads shorter
    // ones with zeros.
    if (t % 3 == 0) nonce.resize(12);
    Bytes ad = random_bytes(rng, rng() % 40), pt = random_bytes(rng, rng() % 2000);
    Ctx ctx;
    // A tag length of 0 asks for the method's default, which the next check expects to be 16.
    ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, m.get(), key.data(), key.size(), 0, nullptr));
    EXPECT_EQ(16, ctx.ctx.tag_len);
    // Five spare bytes make the room larger than the result, so out_len has to report what was
    // written and not the room. The vector is then cut to that length before the comparison.
    Bytes out(pt.size() + 16 + 5);
    size_t out_len;
    ASSERT_EQ(1, EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), nonce.data(), nonce.size(),
                                   pt.data(), pt.size(), ad.data(), ad.size()));
    ASSERT_EQ(pt.size() + 16, out_len);
    out.resize(out_len);
    ASSERT_EQ(to_hex(oracle_seal(m, key, nonce, ad, pt)), to_hex(out));

    // The buffer grows by 16 bytes before the call because the tag is written behind the message.
    // Input and output start at the same address, the one overlap that seal and open accept here.
    Bytes inplace = pt;
    inplace.resize(pt.size() + 16);
    ASSERT_EQ(1, EVP_AEAD_CTX_seal(&ctx, inplace.data(), &out_len, inplace.size(), nonce.data(), nonce.size(),
                                   inplace.data(), pt.size(), ad.data(), ad.size()));
    EXPECT_EQ(out, inplace);
    ASSERT_EQ(1, EVP_AEAD_CTX_open(&ctx, inplace.data(), &out_len, inplace.size(), nonce.data(), nonce.size(),
                                   inplace.data(), inplace.size(), ad.data(), ad.size()));
    ASSERT_EQ(pt.size(), out_len);
    EXPECT_EQ(0, memcmp(inplace.data(), pt.data(), pt.size()));

    // The buffer always holds at least the 16 tag bytes, so the modulus is never zero even for an
    // empty message. The flipped bit may fall in the ciphertext or in the tag.
    Bytes bad = out;
    bad[rng() % bad.size()] ^= uint8_t(1 << (rng() % 8));
    // The 0xAA filling and the seven bytes beyond the input length make the clearing visible: a
    // method that wiped only the plaintext length would leave 0xAA at the end.
    Bytes plain(bad.size() + 7, 0xAA);
    ERR_clear_error();
    EXPECT_EQ(0, EVP_AEAD_CTX_open(&ctx, plain.data(), &out_len, plain.size(), nonce.data(), nonce.size(),
                                   bad.data(), bad.size(), ad.data(), ad.size()));
    EXPECT_EQ(CIPHER_R_BAD_DECRYPT, last_reason());
    EXPECT_EQ(0u, out_len);
    EXPECT_TRUE(all_zero(plain.data(), plain.size()));
  }
}

// Extra input is enciphered into the tag area ahead of the tag: the result equals sealing the
// concatenation.
TEST_P(AeadPlainTest, ExtraInputEqualsSealOfConcatenation) {
  const Method &m = GetParam();
  std::mt19937_64 rng(4);
  // The message of 77 bytes ends 13 bytes into a block, for 16-byte and 64-byte blocks alike. One
  // extra byte therefore stays within that block's keystream, 15 cross into the next AES block,
  // and 300 run over several blocks of either cipher.
  for (size_t extra_len : {1, 15, 16, 33, 300}) {
    Bytes key = random_bytes(rng, m.key_len), nonce = random_bytes(rng, 12), ad = random_bytes(rng, 13),
          pt = random_bytes(rng, 77), extra = random_bytes(rng, extra_len);
    Ctx ctx;
    ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, m.get(), key.data(), key.size(), 0, nullptr));
    // out is exactly as long as the message. The tag area takes the enciphered extra input first
    // and the 16 tag bytes after it, so joining out and tag gives an ordinary sealed message.
    Bytes out(pt.size()), tag(extra_len + 16);
    size_t tag_len;
    ASSERT_EQ(
        1, EVP_AEAD_CTX_seal_scatter(&ctx, out.data(), tag.data(), &tag_len, tag.size(), nonce.data(), 12,
                                     pt.data(), pt.size(), extra.data(), extra.size(), ad.data(), ad.size()));
    EXPECT_EQ(extra_len + 16, tag_len);
    Bytes all = pt;
    all.insert(all.end(), extra.begin(), extra.end());
    Bytes got = out;
    got.insert(got.end(), tag.begin(), tag.end());
    EXPECT_EQ(to_hex(oracle_seal(m, key, nonce, ad, all)), to_hex(got));

    ERR_clear_error();
    // One byte short: for extra_len 1 the area has 16 bytes where 17 are needed. out still holds
    // the ciphertext of the successful call and tag is filled with 0x55, so the zero checks show
    // that both outputs are wiped.
    tag.assign(extra_len + 15, 0x55);
    EXPECT_EQ(
        0, EVP_AEAD_CTX_seal_scatter(&ctx, out.data(), tag.data(), &tag_len, tag.size(), nonce.data(), 12,
                                     pt.data(), pt.size(), extra.data(), extra.size(), ad.data(), ad.size()));
    EXPECT_EQ(CIPHER_R_BUFFER_TOO_SMALL, last_reason());
    EXPECT_TRUE(all_zero(tag.data(), tag.size()));
    EXPECT_TRUE(all_zero(out.data(), out.size()));
  }
}

// Short tags: 1 byte is accepted and open then splits off exactly one byte.
TEST_P(AeadPlainTest, TagLengths) {
  const Method &m = GetParam();
  Bytes key(m.key_len, 3), nonce(12, 4), pt(20, 5);
  Ctx ctx;
  ERR_clear_error();
  // 17 is one more than the longest tag. The refusal must leave aead null, and the same context is
  // then initialised again with a valid length.
  EXPECT_EQ(0, EVP_AEAD_CTX_init(&ctx, m.get(), key.data(), key.size(), 17, nullptr));
  EXPECT_EQ(m.chacha ? CIPHER_R_TOO_LARGE : CIPHER_R_TAG_TOO_LARGE, last_reason());
  EXPECT_EQ(nullptr, ctx.ctx.aead);
  ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, m.get(), key.data(), key.size(), 1, nullptr));
  Bytes out(21);
  size_t len;
  ASSERT_EQ(1, EVP_AEAD_CTX_seal(&ctx, out.data(), &len, out.size(), nonce.data(), 12, pt.data(), pt.size(),
                                 nullptr, 0));
  EXPECT_EQ(21u, len);
  // The oracle returns 20 ciphertext bytes and 16 tag bytes, so index 20 is the first tag byte: a
  // shortened tag is the beginning of the full one.
  EXPECT_EQ(oracle_seal(m, key, nonce, {}, pt)[20], out[20]);
  Bytes back(20);
  EXPECT_EQ(1, EVP_AEAD_CTX_open(&ctx, back.data(), &len, back.size(), nonce.data(), 12, out.data(),
                                 out.size(), nullptr, 0));
  EXPECT_EQ(pt, back);
}

// Authentication of the AD alone: an input exactly as long as the tag opens to nothing.
TEST_P(AeadPlainTest, OpenLengthChecks) {
  const Method &m = GetParam();
  Bytes key(m.key_len, 1), nonce(12, 2), ad(9, 3);
  Ctx ctx;
  ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, m.get(), key.data(), key.size(), 0, nullptr));
  uint8_t tag[16], out[32];
  size_t len;
  // A null input of length 0 is accepted, and the 16 bytes written are the tag alone.
  ASSERT_EQ(1, EVP_AEAD_CTX_seal(&ctx, tag, &len, 16, nonce.data(), 12, nullptr, 0, ad.data(), ad.size()));
  EXPECT_EQ(1,
            EVP_AEAD_CTX_open(&ctx, out, &len, sizeof(out), nonce.data(), 12, tag, 16, ad.data(), ad.size()));
  EXPECT_EQ(0u, len);
  ERR_clear_error();
  // An input shorter than the tag cannot be split, and it is reported as a failed decryption, not
  // as a length error.
  EXPECT_EQ(0,
            EVP_AEAD_CTX_open(&ctx, out, &len, sizeof(out), nonce.data(), 12, tag, 15, ad.data(), ad.size()));
  EXPECT_EQ(CIPHER_R_BAD_DECRYPT, last_reason());
  Bytes ct(40);
  // 40 bytes of input stand for 24 bytes of plaintext, so a room of 23 is one short. The expected
  // reason is the missing room, although this ciphertext did not come from a seal either.
  EXPECT_EQ(0, EVP_AEAD_CTX_open(&ctx, out, &len, 23, nonce.data(), 12, ct.data(), ct.size(), nullptr, 0));
  EXPECT_EQ(CIPHER_R_BUFFER_TOO_SMALL, last_reason());
}

// The method name becomes the suffix of the test name, as in
// Methods/AeadPlainTest.TagLengths/aes_128_gcm. Names must therefore be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Methods, AeadPlainTest, ::testing::ValuesIn(kPlain),
                         [](const auto &suite_param) { return std::string(suite_param.param.name); });

TEST(AeadAesGcm, WycheproofThroughInterface) {
  auto j = wycheproof("aes_gcm_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto &g : j["testGroups"]) {
    // The vectors give the tag size in bits, so 128 becomes 16 bytes.
    size_t tag_bytes = g["tagSize"].get<size_t>() / 8;
    for (const auto &t : g["tests"]) {
      Bytes key = hex(t["key"].get<std::string>()), iv = hex(t["iv"].get<std::string>()),
            aad = hex(t["aad"].get<std::string>()), msg = hex(t["msg"].get<std::string>()),
            ct = hex(t["ct"].get<std::string>()), tag = hex(t["tag"].get<std::string>());
      const EVP_AEAD *aead = key.size() == 16   ? EVP_aead_aes_128_gcm()
                             : key.size() == 32 ? EVP_aead_aes_256_gcm()
                                                : nullptr;
      // Vectors with other key lengths, such as 24 bytes, have no method in this test. They are
      // passed over and don't count towards n.
      if (aead == nullptr) continue;
      Ctx ctx;
      ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), tag_bytes, nullptr));
      // Open expects the tag directly behind the ciphertext, whereas the vectors store the two
      // apart.
      Bytes in = ct;
      in.insert(in.end(), tag.begin(), tag.end());
      Bytes out(in.size() + 1, 0x77);
      size_t len;
      int ok = EVP_AEAD_CTX_open(&ctx, out.data(), &len, out.size(), iv.data(), iv.size(), in.data(),
                                 in.size(), aad.data(), aad.size());
      // Any result other than "valid" counts as a required refusal, and then the whole output
      // room, including the byte beyond the input length, must have been zeroed.
      if (t["result"] == "valid") {
        ASSERT_EQ(1, ok) << t["tcId"];
        ASSERT_EQ(to_hex(msg), to_hex(out.data(), len));
      } else {
        ASSERT_EQ(0, ok) << t["tcId"];
        ASSERT_TRUE(all_zero(out.data(), out.size()));
      }
      n++;
    }
  }
  // Guards against a file that parses but yields hardly any usable vectors, which would otherwise
  // pass without testing much.
  EXPECT_GT(n, 100);
}

TEST(AeadInterface, InitFailures) {
  Bytes key(32, 1);
  Ctx ctx;
  ERR_clear_error();
  // A 16-byte key for the 32-byte method, and further down a 32-byte key for the 16-byte one: a
  // key that is too long is refused, not cut.
  EXPECT_EQ(0, EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_256_gcm(), key.data(), 16, 0, nullptr));
  EXPECT_EQ(CIPHER_R_UNSUPPORTED_KEY_SIZE, last_reason());
  EXPECT_EQ(ERR_LIB_CIPHER, ERR_GET_LIB(ERR_peek_last_error()));
  EXPECT_EQ(nullptr, ctx.ctx.aead);
  EXPECT_EQ(0,
            EVP_AEAD_CTX_init_with_direction(&ctx, EVP_aead_aes_128_gcm(), key.data(), 32, 0, evp_aead_seal));
  EXPECT_EQ(nullptr, ctx.ctx.aead);

  // Freeing a failed context and null is safe.
  auto *heap = static_cast<EVP_AEAD_CTX *>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)));
  // Memory from OPENSSL_malloc is uninitialised, so it is zeroed before init is tried and before
  // the context may be handed to EVP_AEAD_CTX_free.
  EVP_AEAD_CTX_zero(heap);
  EXPECT_EQ(0, EVP_AEAD_CTX_init(heap, EVP_aead_aes_256_gcm(), key.data(), 16, 0, nullptr));
  EVP_AEAD_CTX_free(heap);
  EVP_AEAD_CTX_free(nullptr);

  // A context initialised for opening can seal just the same.
  heap = static_cast<EVP_AEAD_CTX *>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)));
  EVP_AEAD_CTX_zero(heap);
  ASSERT_EQ(1,
            EVP_AEAD_CTX_init_with_direction(heap, EVP_aead_aes_128_gcm(), key.data(), 16, 0, evp_aead_open));
  uint8_t out[16];
  size_t len;
  // The key bytes double as a 12-byte nonce. With an empty message the tag is the whole output, so
  // a room of 16 is exactly enough.
  EXPECT_EQ(1, EVP_AEAD_CTX_seal(heap, out, &len, 16, key.data(), 12, nullptr, 0, nullptr, 0));
  EVP_AEAD_CTX_free(heap);
}

// Overlap rules and the clearing that follows every failure.
TEST(AeadInterface, AliasAndRoomChecks) {
  Bytes key(16, 1), nonce(12, 2);
  Ctx ctx;
  ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key.data(), 16, 0, nullptr));
  // A starting value other than 0 shows that the failing call itself resets the length.
  size_t len = 99;
  Bytes buf(100, 0x11);
  ERR_clear_error();
  // Output overlapping the input at another address.
  EXPECT_EQ(0,
            EVP_AEAD_CTX_seal(&ctx, buf.data() + 1, &len, 60, nonce.data(), 12, buf.data(), 40, nullptr, 0));
  EXPECT_EQ(CIPHER_R_OUTPUT_ALIASES_INPUT, last_reason());
  EXPECT_EQ(0u, len);
  // The input covers bytes 0 to 39 and the output room bytes 1 to 60. Clearing the room therefore
  // also wipes input bytes 1 to 39: after a refused overlapping call the caller's message is gone.
  EXPECT_TRUE(all_zero(buf.data() + 1, 60));

  // No room for the tag: the method refuses and the whole room is cleared.
  buf.assign(100, 0x11);
  // The areas are now disjoint, with the input at 0 to 39 and the output from 50. Sealing needs 40
  // + 16 = 56 bytes, so a room of 40 holds the ciphertext but not the tag, and the later room of
  // 30 not even the ciphertext.
  EXPECT_EQ(0,
            EVP_AEAD_CTX_seal(&ctx, buf.data() + 50, &len, 40, nonce.data(), 12, buf.data(), 40, nullptr, 0));
  EXPECT_EQ(CIPHER_R_BUFFER_TOO_SMALL, last_reason());
  EXPECT_TRUE(all_zero(buf.data() + 50, 40));
  EXPECT_EQ(0,
            EVP_AEAD_CTX_seal(&ctx, buf.data() + 50, &len, 30, nonce.data(), 12, buf.data(), 40, nullptr, 0));
  EXPECT_EQ(CIPHER_R_BUFFER_TOO_SMALL, last_reason());

  // Adding the 16-byte overhead to SIZE_MAX - 3 wraps round to 12, which would seem to fit a room
  // of 100. The length has to be refused as too large before such a sum is trusted.
  EXPECT_EQ(0, EVP_AEAD_CTX_seal(&ctx, buf.data(), &len, 100, nonce.data(), 12, buf.data(), SIZE_MAX - 3,
                                 nullptr, 0));
  EXPECT_EQ(CIPHER_R_TOO_LARGE, last_reason());

  // Scatter: a tag area over the input fails even in place; so does an empty input strictly
  // inside the tag area.
  size_t tag_len;
  // The input is bytes 0 to 19 and the tag area bytes 10 to 25, so writing the tag would overwrite
  // input bytes 10 to 19.
  EXPECT_EQ(0, EVP_AEAD_CTX_seal_scatter(&ctx, buf.data(), buf.data() + 10, &tag_len, 16, nonce.data(), 12,
                                         buf.data(), 20, nullptr, 0, nullptr, 0));
  EXPECT_EQ(CIPHER_R_OUTPUT_ALIASES_INPUT, last_reason());
  ERR_clear_error();
  EXPECT_EQ(0, EVP_AEAD_CTX_seal_scatter(&ctx, buf.data() + 5, buf.data(), &tag_len, 16, nonce.data(), 12,
                                         buf.data() + 5, 0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(CIPHER_R_OUTPUT_ALIASES_INPUT, last_reason());
  // The empty input now starts at byte 16, just behind the tag area of 0 to 15. Touching areas are
  // allowed, so this call succeeds.
  EXPECT_EQ(1, EVP_AEAD_CTX_seal_scatter(&ctx, buf.data() + 16, buf.data(), &tag_len, 16, nonce.data(), 12,
                                         buf.data() + 16, 0, nullptr, 0, nullptr, 0));

  // Nonce of zero length.
  ERR_clear_error();
  EXPECT_EQ(0, EVP_AEAD_CTX_seal(&ctx, buf.data(), &len, 100, nonce.data(), 0, buf.data(), 10, nullptr, 0));
  EXPECT_EQ(CIPHER_R_INVALID_NONCE_SIZE, last_reason());
  EXPECT_EQ(0, EVP_AEAD_CTX_open(&ctx, buf.data(), &len, 100, nonce.data(), 0, buf.data(), 30, nullptr, 0));
  EXPECT_EQ(CIPHER_R_INVALID_NONCE_SIZE, last_reason());

  // Open gather into an overlapping output.
  buf.assign(100, 0x11);
  // The input is bytes 0 to 19 and the output starts at byte 3. Gather takes no separate room
  // argument: the output room is as long as the input, so 20 bytes are cleared.
  EXPECT_EQ(0, EVP_AEAD_CTX_open_gather(&ctx, buf.data() + 3, nonce.data(), 12, buf.data(), 20,
                                        buf.data() + 50, 16, nullptr, 0));
  EXPECT_EQ(CIPHER_R_OUTPUT_ALIASES_INPUT, last_reason());
  EXPECT_TRUE(all_zero(buf.data() + 3, 20));
}

TEST(AeadInterfaceDeathTest, ZeroTagLengthAborts) {
  // In this style the child process runs the test binary afresh up to the death statement, and
  // doesn't merely continue from a fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Bytes key(16, 1);
  Ctx ctx;
  ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key.data(), 16, 0, nullptr));
  // Init can't produce this state, since a requested length of 0 means the default, so the field
  // is overwritten by hand.
  ctx.ctx.tag_len = 0;
  uint8_t buf[32] = {0};
  size_t len;
  EXPECT_DEATH(EVP_AEAD_CTX_open(&ctx, buf, &len, 32, key.data(), 12, buf, 32, nullptr, 0),
               "EVP_AEAD_CTX_open.*ctx->tag_len");
}

// Seal with an explicit nonce value in bytes 4..11; returns the result and the reason on failure.
int seal_with(EVP_AEAD_CTX *ctx, uint64_t v, size_t room = 32, const uint8_t *prefix = nullptr) {
  uint8_t nonce[12] = {9, 9, 9, 9};
  if (prefix) memcpy(nonce, prefix, 4);
  // Writes v with the most significant byte first: the shift runs from 56 down to 0, so v = 5 ends
  // up as nonce[11] = 5 with zeros before it.
  for (int i = 0; i < 8; i++) nonce[4 + i] = uint8_t(v >> (56 - 8 * i));
  // The 16-byte input seals to exactly 32 bytes. Callers imitate a lack of space by passing a
  // smaller room; one above 32 would claim more than out really has.
  uint8_t in[16] = {1}, out[32];
  size_t len;
  ERR_clear_error();
  return EVP_AEAD_CTX_seal(ctx, out, &len, room, nonce, 12, in, 16, nullptr, 0);
}

TEST(AeadTls, Tls12ExplicitNonceStrictlyIncreases) {
  for (auto get : {EVP_aead_aes_128_gcm_tls12, EVP_aead_aes_256_gcm_tls12}) {
    Bytes key(get()->key_len, 1);
    Ctx ctx;
    ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, get(), key.data(), key.size(), 0, nullptr));
    // The largest value is refused even on a fresh context, and the refusal doesn't move the
    // counter, as 0 is still accepted next.
    EXPECT_EQ(0, seal_with(&ctx, UINT64_MAX));
    EXPECT_EQ(CIPHER_R_INVALID_NONCE, last_reason());
    EXPECT_EQ(1, seal_with(&ctx, 0));
    EXPECT_EQ(1, seal_with(&ctx, 1));
    // Gaps are allowed: after 1 the value 5 passes, and from then on 5 and anything below is
    // refused.
    EXPECT_EQ(1, seal_with(&ctx, 5));
    EXPECT_EQ(0, seal_with(&ctx, 5));
    EXPECT_EQ(CIPHER_R_INVALID_NONCE, last_reason());
    EXPECT_EQ(1, seal_with(&ctx, 6));
    // A seal that fails for lack of room still consumes its nonce.
    EXPECT_EQ(0, seal_with(&ctx, 7, 20));
    EXPECT_EQ(CIPHER_R_BUFFER_TOO_SMALL, last_reason());
    EXPECT_EQ(0, seal_with(&ctx, 7));
    // UINT64_MAX - 1 is the highest value accepted. It leaves the counter at the top, so this
    // context can't seal again and the checks below need a new one.
    EXPECT_EQ(1, seal_with(&ctx, UINT64_MAX - 1));
    EXPECT_EQ(0, seal_with(&ctx, UINT64_MAX));

    // Wrong nonce lengths leave the counter alone; opening applies no rule.
    Ctx other;
    ASSERT_EQ(1, EVP_AEAD_CTX_init(&other, get(), key.data(), key.size(), 0, nullptr));
    uint8_t n16[16] = {0}, out[64], in[16] = {0};
    size_t len;
    for (size_t nl : {8, 16}) {
      ERR_clear_error();
      EXPECT_EQ(0, EVP_AEAD_CTX_seal(&other, out, &len, 64, n16, nl, in, 16, nullptr, 0));
      EXPECT_EQ(CIPHER_R_UNSUPPORTED_NONCE_SIZE, last_reason());
    }
    // Value 0 still passes, which shows that the two refused nonce lengths did not advance the
    // counter.
    EXPECT_EQ(1, seal_with(&other, 0));
    uint8_t nonce[12] = {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 3};
    ASSERT_EQ(1, EVP_AEAD_CTX_seal(&other, out, &len, 64, nonce, 12, in, 16, nullptr, 0));
    uint8_t back[64];
    size_t back_len;
    // Opening the same record twice succeeds: the open side keeps no record of nonces, so
    // detecting a replay is up to the caller.
    EXPECT_EQ(1, EVP_AEAD_CTX_open(&other, back, &back_len, 64, nonce, 12, out, len, nullptr, 0));
    EXPECT_EQ(1, EVP_AEAD_CTX_open(&other, back, &back_len, 64, nonce, 12, out, len, nullptr, 0));
  }
}

TEST(AeadTls, Tls13SequenceHiddenInNonce) {
  for (auto get : {EVP_aead_aes_128_gcm_tls13, EVP_aead_aes_256_gcm_tls13}) {
    Bytes key(get()->key_len, 1);
    // Starting at UINT64_MAX shows that the value refused by the TLS 1.2 variants is fine here,
    // because the limit applies to the hidden sequence number and not to the nonce bytes.
    for (uint64_t first : {uint64_t(0x0123456789abcdefu), UINT64_MAX}) {
      Ctx ctx;
      ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, get(), key.data(), key.size(), 0, nullptr));
      uint8_t n16[16] = {0}, out[64], in[16] = {0};
      size_t len;
      ERR_clear_error();
      EXPECT_EQ(0, EVP_AEAD_CTX_seal(&ctx, out, &len, 64, n16, 16, in, 16, nullptr, 0));
      EXPECT_EQ(CIPHER_R_UNSUPPORTED_NONCE_SIZE, last_reason());
      // The low eight bytes of the first nonce become the mask, and the sequence number is later
      // recovered by XOR with it. The refused 16-byte nonce must not have set the mask: with a
      // mask of zero, UINT64_MAX would count as the last sequence number and fail.
      EXPECT_EQ(1, seal_with(&ctx, first)) << "any first nonce is sequence 0";
      EXPECT_EQ(0, seal_with(&ctx, first));
      EXPECT_EQ(CIPHER_R_INVALID_NONCE, last_reason());
      // XOR with the mask gives sequence 1 here and 7 on the next line. After 7 the lowest
      // acceptable number is 8, so first ^ 6 is refused.
      EXPECT_EQ(1, seal_with(&ctx, first ^ 1));
      EXPECT_EQ(1, seal_with(&ctx, first ^ 7));
      EXPECT_EQ(0, seal_with(&ctx, first ^ 6));
      // ~first equals first ^ UINT64_MAX, that is, sequence number UINT64_MAX, which is refused.
      // The number just below it is still accepted.
      EXPECT_EQ(0, seal_with(&ctx, ~first));
      EXPECT_EQ(CIPHER_R_INVALID_NONCE, last_reason());
      EXPECT_EQ(1, seal_with(&ctx, first ^ (UINT64_MAX - 1)));
    }
  }
}

}  // namespace

namespace {

TEST(AeadChaChaPoly, Wycheproof) {
  auto j = wycheproof("chacha20_poly1305_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto &g : j["testGroups"]) {
    for (const auto &t : g["tests"]) {
      Bytes key = hex(t["key"].get<std::string>()), iv = hex(t["iv"].get<std::string>()),
            aad = hex(t["aad"].get<std::string>()), msg = hex(t["msg"].get<std::string>()),
            ct = hex(t["ct"].get<std::string>()), tag = hex(t["tag"].get<std::string>());
      Ctx ctx;
      ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key.data(), key.size(), 0, nullptr));
      Bytes in = ct;
      in.insert(in.end(), tag.begin(), tag.end());
      Bytes out(in.size() + 1, 0x77);
      size_t len;
      int ok = EVP_AEAD_CTX_open(&ctx, out.data(), &len, out.size(), iv.data(), iv.size(), in.data(),
                                 in.size(), aad.data(), aad.size());
      if (t["result"] == "valid") {
        ASSERT_EQ(1, ok) << t["tcId"];
        ASSERT_EQ(to_hex(msg), to_hex(out.data(), len));
        // Valid vectors are also sealed again, into a buffer with no spare byte, and must
        // reproduce ciphertext and tag exactly.
        Bytes sealed(in.size());
        ASSERT_EQ(1, EVP_AEAD_CTX_seal(&ctx, sealed.data(), &len, sealed.size(), iv.data(), iv.size(),
                                       msg.data(), msg.size(), aad.data(), aad.size()));
        ASSERT_EQ(to_hex(in), to_hex(sealed));
      } else {
        ASSERT_EQ(0, ok) << t["tcId"];
        ASSERT_TRUE(all_zero(out.data(), out.size()));
      }
      n++;
    }
  }
  EXPECT_GT(n, 50);
}

// Length limits are checked in the method before anything is touched, so the slots can be called
// with lengths no buffer could hold. Message plus extra input must also stay within the block
// counter, or the extra input's keystream would repeat the message's.
TEST(AeadChaChaPoly, LengthLimits) {
  Bytes key(32, 1);
  Ctx ctx;
  ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key.data(), 32, 0, nullptr));
  // Calling the slots directly bypasses the checks of the EVP_AEAD_CTX functions, so a refusal
  // here comes from the method itself.
  const EVP_AEAD *a = ctx.ctx.aead;
  uint8_t nonce[24] = {0}, tag[64], buf[64] = {0};
  size_t tag_len;
  // ChaCha20 counts 64-byte blocks in 32 bits, which gives 2^38 bytes of keystream, and the first
  // block is spent on the Poly1305 key. That leaves 2^38 - 64 = 274877906880 bytes, and a message
  // of exactly this length is already refused.
  const size_t limit = (size_t(1) << 38) - 64;
  ERR_clear_error();
  EXPECT_EQ(0,
            a->seal_scatter(&ctx.ctx, buf, tag, &tag_len, 16, nonce, 12, buf, limit, nullptr, 0, nullptr, 0));
  EXPECT_EQ(CIPHER_R_TOO_LARGE, last_reason());
  ERR_clear_error();
  // Neither length reaches the limit alone, but limit - 10 and 10 add up to it. The tag room of 64
  // is ample for 10 + 16 bytes, so the sum is the reason for the refusal.
  EXPECT_EQ(
      0, a->seal_scatter(&ctx.ctx, buf, tag, &tag_len, 64, nonce, 12, buf, limit - 10, buf, 10, nullptr, 0));
  EXPECT_EQ(CIPHER_R_TOO_LARGE, last_reason());
  ERR_clear_error();
  EXPECT_EQ(0, a->open_gather(&ctx.ctx, buf, nonce, 12, buf, limit, tag, 16, nullptr, 0));
  EXPECT_EQ(CIPHER_R_TOO_LARGE, last_reason());
  // The nonce array holds 24 bytes, so both lengths lie within it and the method has to judge the
  // length alone.
  for (size_t nl : {8, 24}) {
    ERR_clear_error();
    EXPECT_EQ(0,
              a->seal_scatter(&ctx.ctx, buf, tag, &tag_len, 16, nonce, nl, buf, 1, nullptr, 0, nullptr, 0));
    EXPECT_EQ(CIPHER_R_UNSUPPORTED_NONCE_SIZE, last_reason());
    ERR_clear_error();
    EXPECT_EQ(0, a->open_gather(&ctx.ctx, buf, nonce, nl, buf, 1, tag, 16, nullptr, 0));
    EXPECT_EQ(CIPHER_R_UNSUPPORTED_NONCE_SIZE, last_reason());
  }
}

}  // namespace

namespace {

// Returns the context's state as hex. It uses EXPECT because ASSERT can't be used in a function
// that returns a value, and it copies the bytes out before CBB_cleanup releases them.
std::string serialize(const EVP_AEAD_CTX *ctx) {
  CBB cbb;
  EXPECT_EQ(1, CBB_init(&cbb, 0));
  EXPECT_EQ(1, ctx->aead->serialize_state(ctx, &cbb));
  std::string out = to_hex(CBB_data(&cbb), CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

TEST(AeadTls, Tls13StateEncoding) {
  Bytes key(16, 1);
  Ctx ctx;
  ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm_tls13(), key.data(), 16, 0, nullptr));
  // A fresh context: after the leading integer 1 come counter 0, mask 0 and first_record true,
  // which DER writes as ff.
  EXPECT_EQ("300c0201010201000201000101ff", serialize(&ctx.ctx));
  EXPECT_EQ(nullptr, EVP_aead_aes_128_gcm()->serialize_state);

  // The first seal makes this value the mask, and the second is sequence number 3, so the next
  // acceptable number is 4.
  ASSERT_EQ(1, seal_with(&ctx, 0x8000000000000005u));
  ASSERT_EQ(1, seal_with(&ctx, 0x8000000000000005u ^ 3));
  // min_next_counter 4, nonce_mask with its top bit set (a leading zero byte), first_record false.
  const std::string state = serialize(&ctx.ctx);
  EXPECT_EQ("30140201010201040209008000000000000005010100", state);

  Ctx other;
  ASSERT_EQ(1, EVP_AEAD_CTX_init(&other, EVP_aead_aes_128_gcm_tls13(), key.data(), 16, 0, nullptr));
  // The additional byte aa shows that the reader consumes one SEQUENCE and leaves what follows to
  // its caller.
  Bytes der = hex(state + "aa");
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  // The encoding contains no key, so the receiving context must first be initialised with the same
  // method and key.
  ASSERT_EQ(1, other.ctx.aead->deserialize_state(&other.ctx, &cbs));
  EXPECT_EQ(1u, CBS_len(&cbs)) << "reader left after the SEQUENCE";
  EXPECT_EQ(state, serialize(&other.ctx));
  // The restored context continues where the first one stopped: sequence number 3 counts as used
  // and 4 is accepted.
  EXPECT_EQ(0, seal_with(&other, 0x8000000000000005u ^ 3));
  EXPECT_EQ(1, seal_with(&other, 0x8000000000000005u ^ 4));

  // In turn: a leading integer of 2 where 1 is expected, a boolean of 01, which DER doesn't allow,
  // a body shorter than its stated length, and a SEQUENCE that ends after the first integer.
  for (const char *bad : {"300c0201020201000201000101ff", "300c020101020100020100010101",
                          "300c02010102010002010001", "3003020101"}) {
    Bytes b = hex(bad);
    CBS_init(&cbs, b.data(), b.size());
    ERR_clear_error();
    EXPECT_EQ(0, other.ctx.aead->deserialize_state(&other.ctx, &cbs)) << bad;
    EXPECT_EQ(CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX, last_reason());
  }
}

}  // namespace
