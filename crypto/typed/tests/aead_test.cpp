// AEAD keys, TLS record keys and header-protection keys through the typed interface.
#include "test_util.h"
// test_util.h first: it brings the flat headers in before the typed ones.
#include <klt_lc/aes.h>

#include <cstring>

#include "klt_lc_typed/aead.h"
#include "klt_lc_typed/cipher.h"

namespace klt_lc_typed {
namespace {

using typed_test::Bytes;
using typed_test::from_hex;
using typed_test::hex_field;

// Callers must pass exactly NONCE_LEN bytes, because the fallible constructor refuses other
// lengths such as 11 or 13. run_aead_file meets this by filtering on a 96-bit ivSize before it
// builds a nonce.
Nonce nonce_of(std::span<const uint8_t> bytes) { return Nonce::try_assume_unique_for_key(bytes).value(); }
// Only the last byte varies and the others stay zero, so nonces compare in the order of their
// argument when read as big-endian numbers. The record sealing test depends on that order.
Nonce counter_nonce(uint8_t last) {
  std::array<uint8_t, NONCE_LEN> n{};
  n[NONCE_LEN - 1] = last;
  return Nonce::assume_unique_for_key(n);
}

// An empty span counts as all zero, so a caller that wants to prove a wipe must pass a span of
// known length.
bool all_zero(std::span<const uint8_t> s) {
  return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; });
}

// Every 96-bit-nonce, 128-bit-tag vector of a file through seal_in_place_append_tag and open_within.
void run_aead_file(const std::string& file, const AeadAlgorithm& alg, int& n) {
  auto j = typed_test::wycheproof(file);
  if (j.is_null()) {
    // -1 means the file is absent, while 0 means that no group matched the filter. The caller
    // skips on the first and fails on the second, so n must start at zero.
    n = -1;
    return;
  }
  for (const auto& g : j["testGroups"]) {
    // The file gives sizes in bits and the algorithm gives key_len in bytes: 16 * 8 = 128 picks
    // the AES-128 groups. This lets the same GCM file serve both key sizes, each run taking only
    // its own groups.
    if (g["ivSize"].get<int>() != 96 || g["tagSize"].get<int>() != 128 ||
        g["keySize"].get<size_t>() != alg.key_len * 8) {
      continue;
    }
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(file + " tcId " + std::to_string(t["tcId"].get<int>()) + " " +
                   t["comment"].get<std::string>());
      auto key = UnboundKey::create(alg, hex_field(t, "key"));
      // A failed ASSERT returns from this helper only, not from the calling test, which then goes
      // on with the count reached so far.
      ASSERT_TRUE(key);
      Bytes iv = hex_field(t, "iv"), aad = hex_field(t, "aad"), msg = hex_field(t, "msg");
      Bytes sealed = hex_field(t, "ct"), tag = hex_field(t, "tag");
      // Sealing appends the tag to the ciphertext and opening expects it there, so the vector's
      // two fields are joined into that layout.
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      // Only valid vectors have their sealed form compared. The others still go through
      // open_within below, which has to refuse them.
      if (typed_test::is_valid(t)) {
        // Sealing overwrites and grows its buffer, so it works on a copy; msg is needed again to
        // check the opened plaintext.
        Bytes buffer = msg;
        ASSERT_TRUE(key->seal_in_place_append_tag(nonce_of(iv), aad, buffer));
        EXPECT_EQ(buffer, sealed);
      }
      Bytes in_out = sealed;
      auto opened = key->open_within(nonce_of(iv), aad, in_out);
      if (typed_test::is_valid(t)) {
        ASSERT_TRUE(opened);
        // The result is a view of the start of in_out, not a new buffer, so in_out must outlive
        // it.
        EXPECT_EQ(opened->data(), in_out.data());
        EXPECT_EQ(typed_test::to_vec(*opened), msg);
      } else {
        EXPECT_FALSE(opened);
      }
      ++n;
    }
  }
}

TEST(TypedAead, WycheproofThroughSealAndOpen) {
  struct Case {
    const char* file;
    const AeadAlgorithm* alg;
  } cases[] = {
      {"aes_gcm_test.json", &AES_128_GCM},
      {"aes_gcm_test.json", &AES_256_GCM},
      {"chacha20_poly1305_test.json", &CHACHA20_POLY1305},
  };
  for (const auto& c : cases) {
    int n = 0;
    run_aead_file(c.file, *c.alg, n);
    if (n < 0) GTEST_SKIP() << "Wycheproof vectors not present";
    // Without this check, a filter that matched no group would let the test pass with nothing
    // tested.
    EXPECT_GT(n, 0);
  }
}

TEST(TypedAead, KeyLengthsAndKinds) {
  struct Case {
    const AeadAlgorithm* alg;
    size_t key_len;
    bool ok;
    AeadKind kind;
  } cases[] = {
      {&AES_128_GCM, 16, true, AeadKind::Aes128Gcm},
      {&AES_128_GCM, 32, false, AeadKind::Failure},
      {&AES_256_GCM, 32, true, AeadKind::Aes256Gcm},
      {&AES_256_GCM, 16, false, AeadKind::Failure},
      {&CHACHA20_POLY1305, 32, true, AeadKind::ChaCha20Poly1305},
      {&CHACHA20_POLY1305, 16, false, AeadKind::Failure},
  };
  for (const auto& c : cases) {
    Bytes key(c.key_len, 0x42);
    // The same key goes through both entry points, which report a bad length differently: init
    // gives a key of kind Failure, create gives a result without a value.
    EXPECT_EQ(c.alg->init(key, TAG_LEN).kind(), c.kind);
    auto made = UnboundKey::create(*c.alg, key);
    ASSERT_EQ(made.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(made->kind(), c.kind);
    }
  }
}

TEST(TypedAead, OpenEdges) {
  for (const AeadAlgorithm* alg : {&AES_128_GCM, &CHACHA20_POLY1305}) {
    auto key = UnboundKey::create(*alg, Bytes(alg->key_len, 7)).value();
    // A second key object made from the same bytes, so whatever key seals, less_safe has to be
    // able to open.
    LessSafeKey less_safe(UnboundKey::create(*alg, Bytes(alg->key_len, 7)).value());
    Bytes aad = from_hex("1703030015");

    // An empty plaintext seals to exactly the tag, which then opens to nothing.
    Bytes buffer;
    ASSERT_TRUE(key.seal_in_place_append_tag(counter_nonce(1), aad, buffer));
    ASSERT_EQ(buffer.size(), TAG_LEN);
    // Opening changes its buffer in place. The copy keeps the sealed bytes intact for the second
    // opening through less_safe.
    Bytes copy = buffer;
    auto opened = key.open_within(counter_nonce(1), aad, copy);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
    EXPECT_TRUE(less_safe.open_within(counter_nonce(1), aad, buffer));

    // Fewer bytes than a tag never reach the library.
    Bytes fifteen(15, 0);
    EXPECT_FALSE(key.open_within(counter_nonce(1), aad, fifteen));
    EXPECT_FALSE(less_safe.open_within(counter_nonce(1), aad, fifteen));

    // A flipped tag bit fails and leaves no plaintext behind.
    Bytes record = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
    ASSERT_TRUE(key.seal_in_place_append_tag(counter_nonce(2), aad, record));
    // The record is now 8 ciphertext bytes followed by the tag, so back() is the last tag byte and
    // the ciphertext itself is unchanged.
    record.back() ^= 0x80;
    EXPECT_FALSE(key.open_within(counter_nonce(2), aad, record));
    // The first 8 bytes are where the plaintext would have been written. They must read as zero,
    // so a caller who ignores the failure finds no decrypted data.
    EXPECT_TRUE(all_zero(std::span<const uint8_t>(record).first(8)));
  }
}

TEST(TypedAead, ReservedPrefixAndSeparateTag) {
  auto key = UnboundKey::create(AES_256_GCM, Bytes(32, 1)).value();
  Bytes header = from_hex("1703030000"), body = {'h', 'e', 'l', 'l', 'o'};
  Bytes with_prefix = header;
  with_prefix.insert(with_prefix.end(), body.begin(), body.end());
  // The last argument leaves the first 5 bytes unencrypted and starts sealing after them. The
  // result is 5 + 5 + 16 = 26 bytes: header, ciphertext, tag.
  ASSERT_TRUE(key.seal_in_place_append_tag(counter_nonce(9), header, with_prefix, 5));
  ASSERT_EQ(with_prefix.size(), 5 + body.size() + TAG_LEN);
  EXPECT_EQ(Bytes(with_prefix.begin(), with_prefix.begin() + 5), header);

  // The scatter form gives the same ciphertext and the tag apart.
  Bytes in_place = body;
  // Key, nonce and additional data repeat those of the call above on purpose: GCM is
  // deterministic, so equal inputs must give equal output and the two forms can be compared byte
  // for byte.
  auto tag = key.seal_in_place_separate_tag(counter_nonce(9), header, in_place);
  ASSERT_TRUE(tag);
  Bytes joined = in_place;
  joined.insert(joined.end(), tag->begin(), tag->end());
  EXPECT_EQ(joined, Bytes(with_prefix.begin() + 5, with_prefix.end()));

  // No prefix length is passed for opening, so the header is cut off by the subspan and supplied
  // only as additional data.
  auto opened = key.open_within(counter_nonce(9), header, std::span<uint8_t>(with_prefix).subspan(5));
  ASSERT_TRUE(opened);
  EXPECT_EQ(typed_test::to_vec(*opened), body);
}

TEST(TypedAead, NonceIsWipedOnMoveAndHasOneLength) {
  std::array<uint8_t, NONCE_LEN> bytes{};
  bytes.fill(0xAB);
  Nonce a = Nonce::assume_unique_for_key(bytes);
  Nonce b = std::move(a);
  EXPECT_TRUE(all_zero(a.as_array()));  // NOLINT(bugprone-use-after-move): the wipe is the point
  EXPECT_EQ(b.as_array(), bytes);
  // 11 and 13 bytes sit one either side of the 12 that a nonce needs.
  EXPECT_FALSE(Nonce::try_assume_unique_for_key(Bytes(11, 0)));
  EXPECT_FALSE(Nonce::try_assume_unique_for_key(Bytes(13, 0)));
}

TEST(TypedTlsRecordKeys, AlgorithmsProtocolsAndKinds) {
  struct Case {
    const AeadAlgorithm* alg;
    TlsProtocolId protocol;
    size_t key_len;
    bool ok;
    AeadKind kind;
  } cases[] = {
      {&AES_128_GCM, TlsProtocolId::TLS12, 16, true, AeadKind::Aes128GcmTls12},
      {&AES_256_GCM, TlsProtocolId::TLS12, 32, true, AeadKind::Aes256GcmTls12},
      {&AES_128_GCM, TlsProtocolId::TLS13, 16, true, AeadKind::Aes128GcmTls13},
      {&AES_256_GCM, TlsProtocolId::TLS13, 32, true, AeadKind::Aes256GcmTls13},
      {&AES_128_GCM, TlsProtocolId::TLS12, 32, false, AeadKind::Failure},
      {&AES_256_GCM, TlsProtocolId::TLS13, 16, false, AeadKind::Failure},
      {&CHACHA20_POLY1305, TlsProtocolId::TLS12, 32, false, AeadKind::Failure},
      {&CHACHA20_POLY1305, TlsProtocolId::TLS13, 32, false, AeadKind::Failure},
  };
  // The ChaCha20-Poly1305 rows use 32 bytes, that cipher's correct key length, so their refusal
  // comes from the algorithm and not from the length.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Bytes key(c.key_len, 3);
    auto sealing = TlsRecordSealingKey::create(*c.alg, c.protocol, key);
    auto opening = TlsRecordOpeningKey::create(*c.alg, c.protocol, key);
    ASSERT_EQ(sealing.has_value(), c.ok);
    ASSERT_EQ(opening.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(sealing->kind(), c.kind);
    EXPECT_EQ(opening->kind(), c.kind);
    Bytes record = {1, 2, 3};
    ASSERT_TRUE(sealing->seal_in_place_append_tag(counter_nonce(0), {}, record));
    auto opened = opening->open_within(counter_nonce(0), {}, record);
    ASSERT_TRUE(opened);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(typed_test::to_vec(*opened), (Bytes{1, 2, 3}));
  }
}

TEST(TypedTlsRecordKeys, SealingRefusesANonceThatDoesNotIncrease) {
  for (TlsProtocolId protocol : {TlsProtocolId::TLS12, TlsProtocolId::TLS13}) {
    auto key = TlsRecordSealingKey::create(AES_128_GCM, protocol, Bytes(16, 5)).value();
    // The first record's nonce is the base; later ones count up from it.
    Bytes first = {0}, a = {1}, b = {2}, c = {3};
    ASSERT_TRUE(key.seal_in_place_append_tag(counter_nonce(0), {}, first));
    // Going from 0 to 4 is accepted: nonces have to rise but need not be consecutive.
    ASSERT_TRUE(key.seal_in_place_append_tag(counter_nonce(4), {}, a));
    EXPECT_FALSE(key.seal_in_place_append_tag(counter_nonce(4), {}, b));
    // The lower nonce goes through the other sealing method, which shows that both methods check
    // against the same record of the last nonce.
    EXPECT_FALSE(key.seal_in_place_separate_tag(counter_nonce(3), {}, b));
    // 5 is above the last accepted nonce, 4, so the two refusals before it have not made the key
    // unusable.
    EXPECT_TRUE(key.seal_in_place_separate_tag(counter_nonce(5), {}, c));
  }
}

TEST(TypedCipherKeys, LengthsAndSchedules) {
  struct Case {
    const HeaderProtectionAlgorithm* alg;
    size_t key_len;
    bool ok;
  } cases[] = {
      {&AES_128, 16, true},  {&AES_128, 32, false}, {&AES_256, 32, true},
      {&AES_256, 16, false}, {&CHACHA20, 32, true}, {&CHACHA20, 31, false},
  };
  for (const auto& c : cases) {
    Bytes key(c.key_len, 0x5c);
    auto made = c.alg->init(key);
    ASSERT_EQ(made.has_value(), c.ok);
    if (!c.ok) continue;
    // Algorithms are told apart by the address of their global object, so the table must point at
    // those objects and not at copies.
    if (c.alg == &CHACHA20) {
      EXPECT_EQ(made->kind(), SymmetricCipherKey::Kind::ChaCha20);
      EXPECT_EQ(typed_test::to_vec(std::get<SymmetricCipherKey::ChaCha20>(made->value()).key), key);
      continue;
    }
    // Both schedules are the library's own expansion of the key.
    const AesSchedules* s = c.alg == &AES_128
                                ? std::get<SymmetricCipherKey::Aes128>(made->value()).schedules.get()
                                : std::get<SymmetricCipherKey::Aes256>(made->value()).schedules.get();
    EXPECT_EQ(made->kind(),
              c.alg == &AES_128 ? SymmetricCipherKey::Kind::Aes128 : SymmetricCipherKey::Kind::Aes256);
    AES_KEY enc, dec;
    // The library takes the key length in bits and returns 0 on success.
    ASSERT_EQ(AES_set_encrypt_key(key.data(), static_cast<unsigned>(c.key_len * 8), &enc), 0);
    ASSERT_EQ(AES_set_decrypt_key(key.data(), static_cast<unsigned>(c.key_len * 8), &dec), 0);
    // Only the rounds in use: the rest of a schedule is not written.
    ASSERT_EQ(encrypt_schedule(*s).round_count, enc.round_count);
    ASSERT_EQ(decrypt_schedule(*s).round_count, dec.round_count);
    // A schedule holds one four-word round key more than round_count. A count of 10, for example,
    // gives 4 * 11 * 4 = 176 bytes to compare.
    size_t used = 4 * (enc.round_count + 1) * sizeof(uint32_t);
    EXPECT_EQ(std::memcmp(encrypt_schedule(*s).round_keys, enc.round_keys, used), 0);
    EXPECT_EQ(std::memcmp(decrypt_schedule(*s).round_keys, dec.round_keys, used), 0);
  }
}

}  // namespace
}  // namespace klt_lc_typed
