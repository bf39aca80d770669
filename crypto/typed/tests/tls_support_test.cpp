// The pieces a TLS client takes from the typed interface beyond the record and signature keys:
// running digests, HMAC, random bytes, scatter sealing, and seeded ML-KEM-768 and X25519.
#include "test_util.h"
// test_util.h first: it brings the flat headers in before the typed ones.
#include "klt_lc_typed/hmac.h"
#include "klt_lc_typed/rand.h"
#include "klt_lc_typed/running_digest.h"
#include "klt_lc_typed/scatter_key.h"
#include "klt_lc_typed/seeded.h"

namespace klt_lc_typed {
namespace {

using typed_test::Bytes;
using typed_test::bytes_of;
using typed_test::from_hex;
using typed_test::hex_field;
using typed_test::to_vec;

// The 56-byte text goes in as 7 and 49 bytes, and each running value is compared with the one-shot
// digest of the same prefix. With padding, 56 bytes need two SHA-256 blocks but only one SHA-384
// or SHA-512 block, so both cases are covered.
TEST(TypedRunningDigest, PiecesCopiesAndReadsInBetween) {
  const std::string_view text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (const DigestAlgorithm* alg : {&SHA256, &SHA384, &SHA512}) {
    SCOPED_TRACE(digest_id_name(alg->id));
    RunningDigest d(*alg);
    d.update(bytes_of(text.substr(0, 7)));
    // The copy is taken after 7 bytes and before the second update. If the two objects shared
    // state, the later update of d would show up in fork.
    const RunningDigest fork = d;
    // Reading the value leaves the state as it was.
    EXPECT_EQ(to_vec(d.current().as_bytes()), to_vec(digest(*alg, bytes_of(text.substr(0, 7))).as_bytes()));
    d.update(bytes_of(text.substr(7)));
    EXPECT_EQ(to_vec(d.current().as_bytes()), to_vec(digest(*alg, bytes_of(text)).as_bytes()));
    // The copy went on from the point it was taken, untouched by the later update.
    EXPECT_EQ(to_vec(fork.current().as_bytes()),
              to_vec(digest(*alg, bytes_of(text.substr(0, 7))).as_bytes()));
    EXPECT_EQ(d.current().as_bytes().size(), alg->output_len);
  }
  // A digest that was never updated must still give a value, that of the zero-length message.
  RunningDigest empty(SHA256);
  EXPECT_EQ(to_vec(empty.current().as_bytes()),
            from_hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// The 4-byte key is shorter than the block of every digest here, so HMAC pads it with zeros
// instead of hashing it first. The three results are 32, 48 and 64 bytes long, the full digest
// lengths.
TEST(TypedHmac, Rfc4231Case2) {
  const auto key = bytes_of("Jefe");
  const auto data = bytes_of("what do ya want for nothing?");
  EXPECT_EQ(to_vec(hmac::sign(SHA256, key, data).as_bytes()),
            from_hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  EXPECT_EQ(to_vec(hmac::sign(SHA384, key, data).as_bytes()),
            from_hex("af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
                     "8e2240ca5e69e2c78b3239ecfab21649"));
  EXPECT_EQ(to_vec(hmac::sign(SHA512, key, data).as_bytes()),
            from_hex("164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
                     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"));
}

TEST(TypedRand, FillsEveryByte) {
  // Two 64-byte draws that agree, or a draw with a zero run as long, would mean a broken generator.
  Bytes a(64, 0), b(64, 0);
  rand::fill(a);
  rand::fill(b);
  // Two independent 64-byte draws match with a chance of 2^-512, so this does not fail at random.
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(64, 0));
  // A request for zero bytes must simply return; there is nothing to compare afterwards.
  rand::fill({});
}

TEST(TypedScatterKey, SealsAcrossBuffersAsTheJoinedInputAndOpensInPlace) {
  const Bytes aad = {0x17, 0x03, 0x03, 0x00, 0x2a};
  // Every call below builds its Nonce from these same bytes, because the two seals can only be
  // compared byte for byte under equal key, nonce and aad. That reuse is acceptable only for fixed
  // test data.
  const std::array<uint8_t, NONCE_LEN> nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const AeadAlgorithm* alg : {&AES_128_GCM, &AES_256_GCM, &CHACHA20_POLY1305}) {
    SCOPED_TRACE(static_cast<int>(alg->id));
    const Bytes key(alg->key_len, 0x42);
    auto scatter = ScatterKey::create(*alg, key);
    auto reference = UnboundKey::create(*alg, key);
    ASSERT_TRUE(scatter && reference);
    // Length 0 leaves out empty, so the tail alone carries the message. 25 ends in the middle of a
    // 16-byte cipher block, and 16384 is a long whole number of blocks.
    for (size_t len : {size_t{0}, size_t{1}, size_t{25}, size_t{16384}}) {
      Bytes in(len);
      for (size_t i = 0; i < len; ++i) in[i] = static_cast<uint8_t>(i * 7);
      const Bytes extra = {0x16};
      // out takes exactly the ciphertext of in, while tail takes the ciphertext of extra followed
      // by the tag. For 25 input bytes that is 25 bytes in out and 1 + TAG_LEN in tail.
      Bytes out(len), tail(extra.size() + TAG_LEN);
      ASSERT_TRUE(scatter->seal_scatter(Nonce::assume_unique_for_key(nonce), aad, in, extra, out, tail));
      // The same bytes as sealing input and tail joined in one buffer.
      Bytes joined = in;
      joined.insert(joined.end(), extra.begin(), extra.end());
      Bytes expected = joined;
      // The reference encrypts expected in place and grows it by the tag, so it ends as long as
      // out and tail together.
      ASSERT_TRUE(reference->seal_in_place_append_tag(Nonce::assume_unique_for_key(nonce), aad, expected));
      Bytes sealed = out;
      sealed.insert(sealed.end(), tail.begin(), tail.end());
      EXPECT_EQ(sealed, expected) << len;
      Bytes opening = sealed;
      // Opening knows nothing of the split made when sealing: the view it returns covers in and
      // extra as one plaintext.
      auto plain = scatter->open_within(Nonce::assume_unique_for_key(nonce), aad, opening);
      ASSERT_TRUE(plain) << len;
      EXPECT_EQ(to_vec(*plain), joined);
      // The plaintext starts where the ciphertext did, so the view points into opening and is
      // usable only while that buffer lives and is not reallocated.
      EXPECT_EQ(plain->data(), opening.data());
      // A flipped tag bit: refused, and nothing of the plaintext is left in the buffer.
      Bytes bad = sealed;
      // The tag is last in the buffer, so this changes the tag and leaves the ciphertext intact.
      bad.back() ^= 1;
      EXPECT_FALSE(scatter->open_within(Nonce::assume_unique_for_key(nonce), aad, bad));
      EXPECT_EQ(Bytes(bad.begin(), bad.end() - TAG_LEN), Bytes(joined.size(), 0));
    }
    // Each refused seal has a single wrong size: first out is 7 bytes for 8 of input, then out8
    // fits but short_tail has no room for the one extra byte.
    Bytes in(8), out(7), tail(1 + TAG_LEN), short_tail(TAG_LEN);
    EXPECT_FALSE(scatter->seal_scatter(Nonce::assume_unique_for_key(nonce), aad, in, Bytes{1}, out, tail));
    Bytes out8(8);
    EXPECT_FALSE(
        scatter->seal_scatter(Nonce::assume_unique_for_key(nonce), aad, in, Bytes{1}, out8, short_tail));
    // A buffer shorter than a tag has to be refused up front, since its size minus TAG_LEN would
    // wrap around in unsigned arithmetic.
    Bytes tiny(TAG_LEN - 1);
    EXPECT_FALSE(scatter->open_within(Nonce::assume_unique_for_key(nonce), aad, tiny));
  }
  EXPECT_FALSE(ScatterKey::create(AES_256_GCM, Bytes(16, 0)));
}

TEST(TypedSeeded, MlKem768KnownAnswers) {
  auto keygen = typed_test::wycheproof("mlkem_768_keygen_seed_test.json");
  auto encaps = typed_test::wycheproof("mlkem_768_encaps_test.json");
  // Without the vectors the test is skipped, but under CI wycheproof() has already recorded a
  // failure by then.
  if (keygen.is_null() || encaps.is_null()) GTEST_SKIP() << "ML-KEM vectors missing";
  int checked = 0;
  for (const auto& t : keygen["testGroups"][0]["tests"]) {
    // The counter is compared before it is incremented, so cases 0 to 4 run and the sixth ends the
    // loop.
    if (checked++ == 5) break;
    auto k = seeded::ml_kem_768_generate(hex_field(t, "seed"));
    ASSERT_TRUE(k) << t["tcId"];
    EXPECT_EQ(k->encapsulation_key, hex_field(t, "ek")) << t["tcId"];
    EXPECT_EQ(to_vec(k->decapsulation_key.as_bytes()), hex_field(t, "dk")) << t["tcId"];
    // What the key encapsulates, it decapsulates.
    auto sent = seeded::ml_kem_768_encapsulate(k->encapsulation_key, Bytes(32, 7));
    ASSERT_TRUE(sent);
    auto got = seeded::ml_kem_768_decapsulate(k->decapsulation_key.as_bytes(), sent->first);
    ASSERT_TRUE(got);
    EXPECT_EQ(to_vec(got->as_bytes()), to_vec(sent->second.as_bytes()));
  }
  // The counts prove that both branches ran; a vector file with no cases of one kind would
  // otherwise pass unnoticed.
  int valid = 0, invalid = 0;
  for (const auto& g : encaps["testGroups"]) {
    for (const auto& t : g["tests"]) {
      auto r = seeded::ml_kem_768_encapsulate(hex_field(t, "ek"), hex_field(t, "m"));
      if (t["result"] == "valid") {
        ASSERT_TRUE(r) << t["tcId"];
        EXPECT_EQ(r->first, hex_field(t, "c")) << t["tcId"];
        EXPECT_EQ(to_vec(r->second.as_bytes()), hex_field(t, "K")) << t["tcId"];
        ++valid;
      } else {
        EXPECT_FALSE(r) << t["tcId"];
        ++invalid;
      }
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);  // keys that fail the modulus check
  // Wrong sizes, on every input.
  EXPECT_FALSE(seeded::ml_kem_768_generate(Bytes(63, 1)));
  // In each of these calls one argument is a single byte short of its fixed size: 1184 for the
  // encapsulation key, 32 for the randomness, 1088 for the ciphertext and 2400 for the
  // decapsulation key.
  EXPECT_FALSE(seeded::ml_kem_768_encapsulate(Bytes(1183, 0), Bytes(32, 0)));
  EXPECT_FALSE(seeded::ml_kem_768_encapsulate(Bytes(1184, 0), Bytes(31, 0)));
  EXPECT_FALSE(seeded::ml_kem_768_decapsulate(Bytes(2400, 0), Bytes(1087, 0)));
  EXPECT_FALSE(seeded::ml_kem_768_decapsulate(Bytes(2399, 0), Bytes(1088, 0)));
}

TEST(TypedSeeded, X25519Rfc7748AndSmallOrderPoints) {
  const Bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alice_pub = seeded::x25519_public_from_private(alice);
  auto bob_pub = seeded::x25519_public_from_private(bob);
  ASSERT_TRUE(alice_pub && bob_pub);
  EXPECT_EQ(to_vec(*alice_pub), from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(to_vec(*bob_pub), from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  const Bytes shared = from_hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Each side combines its own private key with the other's public key, and both must reach the
  // same published secret.
  auto ab = seeded::x25519(alice, *bob_pub);
  auto ba = seeded::x25519(bob, *alice_pub);
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(to_vec(ab->as_bytes()), shared);
  EXPECT_EQ(to_vec(ba->as_bytes()), shared);
  // Points of small order give the all-zero secret: refused. So are wrong sizes.
  EXPECT_FALSE(seeded::x25519(alice, Bytes(32, 0)));
  EXPECT_FALSE(
      seeded::x25519(alice, from_hex("0100000000000000000000000000000000000000000000000000000000000000")));
  EXPECT_FALSE(seeded::x25519(alice, Bytes(31, 9)));
  // Here the peer's point is good and the private key is one byte too long, so the refusal can
  // only come from the private key's size.
  EXPECT_FALSE(seeded::x25519(Bytes(33, 1), *bob_pub));
  EXPECT_FALSE(seeded::x25519_public_from_private(Bytes(31, 1)));
}

}  // namespace
}  // namespace klt_lc_typed
