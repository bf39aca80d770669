// The DER builder and reader: encodings, the reader's accept and reject table, builder errors.

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include "internal.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// Runs a build step on a fresh resizable builder and gives the bytes. Steps that open children
// flush before returning: a child must outlive every flush that finishes it.
template <typename Fn>
std::string build(Fn fn) {
  // A failed step or finish gives the word "failed", which contains letters that are not hex
  // digits and so can never equal an expected encoding.
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  if (!fn(&cbb)) {
    CBB_cleanup(&cbb);
    return "failed";
  }
  uint8_t *data;
  size_t len;
  if (!CBB_finish(&cbb, &data, &len)) {
    CBB_cleanup(&cbb);
    return "failed";
  }
  const std::string hex = to_hex(data, len);
  // CBB_finish hands the buffer over to the caller, so it is released here once the hex copy
  // exists, and the builder needs no cleanup on this path.
  OPENSSL_free(data);
  return hex;
}

TEST(DerBuilder, Encodings) {
  EXPECT_EQ(build([](CBB *c) {
              CBB seq;
              return CBB_add_asn1(c, &seq, CBS_ASN1_SEQUENCE) && CBB_add_asn1_uint64(&seq, 5) && CBB_flush(c);
            }),
            "3003020105");
  // DER integers are signed and as short as possible. 127 fits in one byte, but 128 has its top
  // bit set and needs a leading zero; for the same reason UINT64_MAX takes nine bytes.
  const struct {
    uint64_t v;
    const char *hex;
  } ints[] = {{0, "020100"},
              {127, "02017f"},
              {128, "02020080"},
              {256, "02020100"},
              {UINT64_MAX, "020900ffffffffffffffff"}};
  for (const auto &c : ints) {
    EXPECT_EQ(build([&](CBB *b) { return CBB_add_asn1_uint64(b, c.v); }), c.hex);
  }
  // The given tag replaces the INTEGER tag: context class 80 with number 2 gives 82, and the
  // contents stay those of a plain integer.
  EXPECT_EQ(build([](CBB *b) { return CBB_add_asn1_uint64_with_tag(b, 1, CBS_ASN1_CONTEXT_SPECIFIC | 2); }),
            "820101");
  // Any non-zero value must be written as ff, the only form of true that DER allows.
  EXPECT_EQ(build([](CBB *b) { return CBB_add_asn1_bool(b, 2); }), "0101ff");
  EXPECT_EQ(build([](CBB *b) { return CBB_add_asn1_bool(b, 0); }), "010100");

  // Length forms around each boundary.
  for (const auto &[n, prefix] : std::vector<std::pair<size_t, std::string>>{{127, "047f"},
                                                                             {128, "048180"},
                                                                             {255, "0481ff"},
                                                                             {256, "04820100"},
                                                                             {65535, "0482ffff"},
                                                                             {65536, "0483010000"}}) {
    // Up to 127 the length is a single byte. Above that a first byte of 80 plus the count of
    // length bytes comes before them, so 128 is 81 80 and 256 is 82 01 00. The builder learns the
    // length only after the contents are in, so the longer forms need room made in front of them.
    const std::string hex = build([&](CBB *b) {
      CBB os;
      const Bytes content(n, 0xab);
      return CBB_add_asn1(b, &os, CBS_ASN1_OCTETSTRING) && CBB_add_bytes(&os, content.data(), n) &&
             CBB_flush(b);
    });
    EXPECT_EQ(hex.substr(0, prefix.size()), prefix) << n;
    // The prefix is already counted in hex digits, while each content byte adds two.
    EXPECT_EQ(hex.size(), prefix.size() + 2 * n) << n;
  }

  // High tag numbers use the base-128 form; nested children finish innermost first.
  EXPECT_EQ(build([](CBB *b) {
              CBB t;
              return CBB_add_asn1(b, &t, CBS_ASN1_CONTEXT_SPECIFIC | 31) && CBB_add_u8(&t, 1) && CBB_flush(b);
            }),
            "9f1f0101");
  // Number 201 is 1 * 128 + 73, so its base-128 groups are 81 and 49. The first byte bf joins the
  // context class, the constructed bit and the marker 1f for a long number.
  EXPECT_EQ(build([](CBB *b) {
              CBB t;
              return CBB_add_asn1(b, &t, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 201) &&
                     CBB_add_u8(&t, 7) && CBB_flush(b);
            }),
            "bf81490107");
  // Writing the boolean to outer while inner is still open closes inner first. The inner sequence
  // then has 3 content bytes, and the outer one 5 + 3 = 8.
  EXPECT_EQ(build([](CBB *b) {
              CBB outer, inner;
              return CBB_add_asn1(b, &outer, CBS_ASN1_SEQUENCE) &&
                     CBB_add_asn1(&outer, &inner, CBS_ASN1_SEQUENCE) && CBB_add_asn1_uint64(&inner, 1) &&
                     CBB_add_asn1_bool(&outer, 1) && CBB_flush(b);
            }),
            "30083003020101"
            "0101ff");
}

TEST(DerBuilder, FixedBufferAndErrors) {
  ERR_clear_error();
  uint8_t buf[4];
  CBB cbb;
  ASSERT_TRUE(CBB_init_fixed(&cbb, buf, sizeof(buf)));
  // Fills the buffer exactly, so the next byte is the first that cannot fit.
  for (int i = 0; i < 4; i++) ASSERT_TRUE(CBB_add_u8(&cbb, uint8_t(i)));
  EXPECT_FALSE(CBB_add_u8(&cbb, 4));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_OVERFLOW));
  uint8_t *out;
  size_t len;
  EXPECT_FALSE(CBB_finish(&cbb, &out, &len));
  EXPECT_FALSE(CBB_add_u8(&cbb, 0));  // the tree stays poisoned
  CBB_cleanup(&cbb);

  // A fixed builder finishes without handing out memory it does not own.
  ASSERT_TRUE(CBB_init_fixed(&cbb, buf, sizeof(buf)));
  ASSERT_TRUE(CBB_add_u8(&cbb, 9));
  // With a fixed buffer the caller already has the data, so only the length has to be asked for.
  ASSERT_TRUE(CBB_finish(&cbb, nullptr, &len));
  EXPECT_EQ(len, 1u);

  // A resizable builder needs both out places; a child cannot be finished.
  ASSERT_TRUE(CBB_init(&cbb, 8));
  // This refusal does not poison the builder, as the child opened next shows.
  EXPECT_FALSE(CBB_finish(&cbb, nullptr, &len));
  CBB child;
  ASSERT_TRUE(CBB_add_asn1(&cbb, &child, CBS_ASN1_SEQUENCE));
  // Clears the earlier entries so that the reason checked below comes from finishing the child.
  ERR_clear_error();
  EXPECT_FALSE(CBB_finish(&child, &out, &len));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  // The length is not settled while a child is open, so asking for it aborts. The death test runs
  // the statement in another process, so the builder here is untouched and can be used further.
  EXPECT_DEATH(CBB_len(&cbb), "child == NULL");
  ASSERT_TRUE(CBB_add_u8(&child, 1));
  ASSERT_TRUE(CBB_flush(&cbb));
  EXPECT_FALSE(CBB_add_u8(&child, 2));  // a flushed child is detached
  // The sequence is 30 01 01: tag, length and the one byte written, without the refused second
  // byte.
  EXPECT_EQ(CBB_len(&cbb), 3u);
  // Only the root may be cleaned up; doing it to a child aborts.
  EXPECT_DEATH(CBB_cleanup(&child), "");
  CBB_cleanup(&cbb);
  ERR_clear_error();

  // A builder that was zeroed but never initialised must be acceptable to CBB_cleanup, so error
  // paths can clean up unconditionally.
  CBB zeroed;
  CBB_zero(&zeroed);
  CBB_cleanup(&zeroed);
}

// Element parsing: what DER accepts and what it must reject.
TEST(DerReader, AcceptAndRejectTable) {
  // 128 is the smallest content length for which the form 81 is allowed, so this is the accepted
  // neighbour of the rejected 048105 case.
  const std::string long_form = "048180" + std::string(256, '0');  // 128 content bytes
  // The expected tag combines class, constructed bit and number, and header_len counts the tag and
  // length bytes. For bf814900 that is three tag bytes and one length byte, so 4. Rejected rows
  // carry zeros that are not compared.
  const struct {
    const char *hex;
    bool ok;
    uint32_t tag;
    size_t header_len;
  } cases[] = {
      {"020105", true, CBS_ASN1_INTEGER, 2},
      {"3003020105", true, CBS_ASN1_SEQUENCE, 2},
      {"9f1f00", true, CBS_ASN1_CONTEXT_SPECIFIC | 31, 3},
      {"bf814900", true, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 201, 4},
      {long_form.c_str(), true, CBS_ASN1_OCTETSTRING, 3},
      {"9f1e00", false, 0, 0},          // number 30 in the long form
      {"9f800100", false, 0, 0},        // leading zero group
      {"9f9fffffff7f00", false, 0, 0},  // tag number above 0x1fffffff
      {"0000", false, 0, 0},            // universal tag 0
      {"2000", false, 0, 0},            // constructed universal tag 0
      {"048105"
       "0000000000",
       false, 0, 0},                    // short length in the long form
      {"04820080", false, 0, 0},        // leading zero length byte
      {"0480", false, 0, 0},            // indefinite length
      {"04850000000001", false, 0, 0},  // five length bytes
      {"0402ff", false, 0, 0},          // truncated contents
      {"04", false, 0, 0},              // no length
      {"", false, 0, 0},
  };
  for (const auto &c : cases) {
    const Bytes in = from_hex(c.hex);
    CBS cbs, elem;
    CBS_init(&cbs, in.data(), in.size());
    uint32_t tag = 0;
    size_t header_len = 0;
    const int ok = cbs_get_any_asn1_element(&cbs, &elem, &tag, &header_len);
    EXPECT_EQ(ok != 0, c.ok) << c.hex;
    if (c.ok && ok) {
      EXPECT_EQ(tag, c.tag) << c.hex;
      EXPECT_EQ(header_len, c.header_len) << c.hex;
      // The element includes its own header, so it spans the whole input and leaves cbs empty.
      EXPECT_EQ(CBS_len(&elem), in.size()) << c.hex;
      EXPECT_EQ(CBS_len(&cbs), 0u);
    } else {
      EXPECT_EQ(CBS_len(&cbs), in.size()) << "a failed parse consumes nothing: " << c.hex;
    }
  }
}

TEST(DerReader, TypedValues) {
  // The refused rows are, in order, a negative number, a needless leading zero, a value of more
  // than 64 bits, empty contents and a wrong tag.
  const struct {
    const char *hex;
    bool ok;
    uint64_t v;
  } uints[] = {{"020100", true, 0},  {"02020080", true, 128}, {"020900ffffffffffffffff", true, UINT64_MAX},
               {"020180", false, 0}, {"02020005", false, 0},  {"0209010000000000000000", false, 0},
               {"0200", false, 0},   {"040100", false, 0}};
  for (const auto &c : uints) {
    const Bytes in = from_hex(c.hex);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    uint64_t v = 0;
    EXPECT_EQ(CBS_get_asn1_uint64(&cbs, &v) != 0, c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.hex;
    }
  }
  // In the signed reader a top bit means a negative number, so 80 alone is -128 while 00 80 is
  // 128. The last two rows are refused for padding: ff80 says no more than 80 does.
  const struct {
    const char *hex;
    bool ok;
    int64_t v;
  } ints[] = {{"0201ff", true, -1},    {"020180", true, -128},
              {"02020080", true, 128}, {"02088000000000000000", true, INT64_MIN},
              {"0202ff80", false, 0},  {"0209000000000000000001", false, 0}};
  for (const auto &c : ints) {
    const Bytes in = from_hex(c.hex);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    int64_t v = 0;
    EXPECT_EQ(CBS_get_asn1_int64(&cbs, &v) != 0, c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.hex;
    }
  }
  const struct {
    const char *hex;
    bool ok;
    int v;
  } bools[] = {{"0101ff", true, 1}, {"010100", true, 0}, {"010101", false, 0}, {"01020000", false, 0}};
  for (const auto &c : bools) {
    const Bytes in = from_hex(c.hex);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    // Starting from a value that is neither 0 nor 1 reveals a reader that reports success without
    // storing a result.
    int v = -1;
    EXPECT_EQ(CBS_get_asn1_bool(&cbs, &v) != 0, c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.hex;
    }
  }
}

TEST(DerReader, TagsOptionalsAndCopies) {
  const Bytes in = from_hex("020105");
  CBS cbs, out;
  CBS_init(&cbs, in.data(), in.size());
  // Peeking does not consume, so the same element is still there for the calls that follow.
  EXPECT_TRUE(CBS_peek_asn1_tag(&cbs, CBS_ASN1_INTEGER));
  EXPECT_FALSE(CBS_peek_asn1_tag(&cbs, CBS_ASN1_OCTETSTRING));
  // A wrong tag fails but consumes the element.
  EXPECT_FALSE(CBS_get_asn1(&cbs, &out, CBS_ASN1_OCTETSTRING));
  EXPECT_EQ(CBS_len(&cbs), 0u);

  int present = -1;
  // The input is empty by now, and an optional element that is missing there is a success with
  // present set to 0.
  EXPECT_TRUE(CBS_get_optional_asn1(&cbs, &out, &present, CBS_ASN1_INTEGER));
  EXPECT_EQ(present, 0);
  // A constructed context tag 0 around the integer 7, followed by a separate integer 9.
  const Bytes two = from_hex(
      "a003020107"
      "020109");
  CBS_init(&cbs, two.data(), two.size());
  ASSERT_TRUE(
      CBS_get_optional_asn1(&cbs, &out, &present, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0));
  EXPECT_EQ(present, 1);
  uint64_t v;
  // The output holds the contents without the a0 03 header, so the inner integer can be read from
  // it directly.
  ASSERT_TRUE(CBS_get_asn1_uint64(&out, &v));
  EXPECT_EQ(v, 7u);
  // The output may be null when only presence matters. The element that does not match stays in
  // place, so the 3 bytes of the integer 9 remain.
  ASSERT_TRUE(CBS_get_optional_asn1(&cbs, nullptr, &present, CBS_ASN1_CONTEXT_SPECIFIC | 1));
  EXPECT_EQ(present, 0);
  EXPECT_EQ(CBS_len(&cbs), 3u);
  // The right tag on a malformed element is a failure, not an absence.
  const Bytes bad = from_hex("8105");
  // The header 81 05 promises five bytes of contents and none follow.
  CBS_init(&cbs, bad.data(), bad.size());
  EXPECT_FALSE(CBS_get_optional_asn1(&cbs, &out, &present, CBS_ASN1_CONTEXT_SPECIFIC | 1));

  CBS_init(&cbs, two.data(), two.size());
  // Begins with a live allocation of 3 bytes to show that CBS_stow replaces both the pointer and
  // the length, here with a copy of all 8 bytes.
  uint8_t *copy = static_cast<uint8_t *>(OPENSSL_malloc(3));
  size_t copy_len = 3;
  ASSERT_TRUE(CBS_stow(&cbs, &copy, &copy_len));
  EXPECT_EQ(to_hex(copy, copy_len), to_hex(two));
  // Copying out does not advance the reader.
  EXPECT_EQ(CBS_len(&cbs), two.size());
  EXPECT_TRUE(CBS_mem_equal(&cbs, two.data(), two.size()));
  EXPECT_FALSE(CBS_mem_equal(&cbs, two.data(), two.size() - 1));
  CBS empty;
  CBS_init(&empty, nullptr, 0);
  // Stowing nothing gives a null pointer and length 0, so copy needs no release afterwards.
  ASSERT_TRUE(CBS_stow(&empty, &copy, &copy_len));
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(copy_len, 0u);

  uint8_t b;
  uint8_t two_bytes[2];
  CBS_init(&cbs, in.data(), in.size());
  // Refused reads must leave the position alone. After the failed skip of 4 the first byte can
  // still be read, and after the failed copy of 3 the remaining 2 bytes can still be copied.
  EXPECT_FALSE(CBS_skip(&cbs, 4));
  EXPECT_TRUE(CBS_get_u8(&cbs, &b));
  EXPECT_FALSE(CBS_copy_bytes(&cbs, two_bytes, 3));
  EXPECT_TRUE(CBS_copy_bytes(&cbs, two_bytes, 2));
  EXPECT_FALSE(CBS_get_u8(&cbs, &b));
}

// Whatever the builder writes, the reader reads back.
TEST(DerRoundTrip, RandomValuesAndTags) {
  lc_test::Rng rng(21);
  for (int i = 0; i < 500; i++) {
    // Mixes small values, which give integers of one or two bytes, with values spread over nearly
    // the whole 64-bit range.
    const uint64_t v = rng.below(2) ? uint64_t(rng.below(1000))
                                    : (uint64_t(rng.below(UINT32_MAX)) << 32) | rng.below(UINT32_MAX);
    // Odd rounds stay within 30, the largest number that fits in a one-byte tag. Even rounds range
    // up to just below the limit 0x1fffffff and so mostly use the base-128 form.
    const uint32_t number = uint32_t(1 + rng.below(i % 2 ? 30 : 0x1ffffffe));
    const uint32_t tag = CBS_ASN1_CONTEXT_SPECIFIC | number;
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(CBB_add_asn1_uint64_with_tag(&cbb, v, tag));
    uint8_t *data;
    size_t len;
    ASSERT_TRUE(CBB_finish(&cbb, &data, &len));
    CBS cbs, contents;
    CBS_init(&cbs, data, len);
    ASSERT_TRUE(CBS_get_asn1(&cbs, &contents, tag)) << to_hex(data, len);
    EXPECT_TRUE(CBS_is_unsigned_asn1_integer(&contents));
    // The readers only point into data, so it may be released only after the last check on
    // contents.
    OPENSSL_free(data);
  }
}

}  // namespace

namespace {

// A builder that cannot grow is poisoned, and the error reaches every later call.
TEST(DerBuilder, FailedGrowthPoisonsTree) {
  CBB cbb, child;
  // A capacity of 1 forces the builder to allocate again when the 64 bytes arrive.
  ASSERT_TRUE(CBB_init(&cbb, 1));
  ASSERT_TRUE(CBB_add_asn1(&cbb, &child, CBS_ASN1_SEQUENCE));
  // Makes the next allocation fail. The hook is reset right after the write, so the refusals that
  // follow come from the poisoned state and not from another failed allocation.
  CRYPTO_fail_malloc_after_for_testing(1);
  const uint8_t big[64] = {0};
  EXPECT_FALSE(CBB_add_bytes(&child, big, sizeof(big)));
  CRYPTO_fail_malloc_after_for_testing(0);
  // The failure happened through the child, yet the root refuses as well, because the whole tree
  // shares one error state.
  EXPECT_FALSE(CBB_add_u8(&cbb, 1));
  uint8_t *out;
  size_t len;
  EXPECT_FALSE(CBB_finish(&cbb, &out, &len));
  // A poisoned builder still owns its buffer, so it has to be cleaned up after the failed finish.
  CBB_cleanup(&cbb);
  ERR_clear_error();
}

}  // namespace
