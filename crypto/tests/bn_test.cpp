// Big numbers: representation rules, conversions and arithmetic, checked against GMP on random
// numbers of 0 to 70 words with leading zero words and both signs.

#include <klt_lc/bytestring.h>
#include <klt_lc/mem.h>

#include <algorithm>
#include <optional>

#include "bn_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "internal.h"
#include "test_util.h"

namespace {

using bn_test::BnPtr;
using bn_test::CtxPtr;
using bn_test::Gen;
using bn_test::MontPtr;
using bn_test::Mpz;

// Seventy words are 4480 bits, so random operands can land on either side of the 16-word and
// 64-word widths that the fixed-width tests below name one by one.
constexpr size_t kMaxWords = 70;

// Compares by value only: the BIGNUM is converted to a GMP number, so leading zero words make no
// difference here. A test that cares about the stored width has to check it separately.
void expect_eq_mpz(const BIGNUM *got, const mpz_t want, const char *what) {
  Mpz g(got);
  EXPECT_EQ(mpz_cmp(g.get(), want), 0)
      << what << ": got " << g.str() << " want " << mpz_get_str(nullptr, 16, want);
  // GMP has no negative zero, so the comparison above would accept a zero whose neg flag is still
  // set. The flag is therefore checked on the BIGNUM itself.
  if (BN_is_zero(got)) {
    EXPECT_EQ(got->neg, 0) << what << ": negative zero";
  }
}

// ---- representation and conversions -------------------------------------------------------------

TEST(BnBasics, BytesKeepWidthAndIgnoreLeadingZeros) {
  // The stored width follows the byte count and not the value: nine bytes need two 8-byte words
  // although the number is 1. BN_num_bytes and BN_bn2bin go by the value and report a single byte.
  const uint8_t nine[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  BnPtr b(BN_bin2bn(nine, sizeof(nine), nullptr));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 2);
  EXPECT_EQ(BN_num_bytes(b.get()), 1u);
  EXPECT_TRUE(BN_is_one(b.get()));
  uint8_t out[4] = {0xaa, 0xaa, 0xaa, 0xaa};
  EXPECT_EQ(BN_bn2bin(b.get(), out), 1u);
  EXPECT_EQ(out[0], 1);

  // The target starts as -5, so reading zero bytes into it has to clear both the old words and the
  // old sign, and has to hand back the same object.
  BnPtr n = bn_test::hex("-5");
  EXPECT_EQ(BN_bin2bn(nullptr, 0, n.get()), n.get());
  EXPECT_TRUE(BN_is_zero(n.get()));
  EXPECT_EQ(n->neg, 0);

  // 0x102 needs two bytes. Four bytes of room give 00 00 01 02, while one byte is refused, and the
  // marker 0x77 shows that the refusal leaves the buffer as it was.
  BnPtr v = bn_test::hex("102");
  uint8_t padded[4];
  ASSERT_TRUE(BN_bn2bin_padded(padded, 4, v.get()));
  EXPECT_EQ(lc_test::to_hex(padded, 4), "00000102");
  uint8_t one[1] = {0x77};
  EXPECT_FALSE(BN_bn2bin_padded(one, 1, v.get()));
  EXPECT_EQ(one[0], 0x77);
}

// Writes values as DER INTEGERs, compares the exact bytes and reads them back, then feeds the
// reader malformed encodings and the writer a negative number, checking the reported reason in
// both failing directions.
TEST(BnBasics, DerIntegers) {
  struct Case {
    const char *value;
    const char *der;
  };
  // DER integers are signed, so a value whose top bit is set needs a 00 byte in front: 0x80
  // becomes 02 02 00 80, while 0x7f stays 02 01 7f. Zero still takes one content byte. The last
  // two rows show the same step at a word boundary, where eight value bytes get length 08 or 09.
  for (const Case &c : {Case{"0", "020100"}, Case{"80", "02020080"}, Case{"ff", "020200ff"},
                        Case{"7f", "02017f"}, Case{"123456789abcdef0", "0208 123456789abcdef0"},
                        Case{"f23456789abcdef0", "0209 00f23456789abcdef0"}}) {
    BnPtr v = bn_test::hex(c.value);
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(BN_marshal_asn1(&cbb, v.get()));
    // CBB_finish passes ownership of the buffer to the caller, which is why the loop ends with
    // OPENSSL_free once the bytes have been compared and parsed.
    uint8_t *out;
    size_t len;
    ASSERT_TRUE(CBB_finish(&cbb, &out, &len));
    const lc_test::Bytes want = lc_test::from_hex(c.der);
    EXPECT_EQ(lc_test::to_hex(out, len), lc_test::to_hex(want)) << c.value;
    CBS cbs;
    CBS_init(&cbs, out, len);
    BnPtr back(BN_new());
    ASSERT_TRUE(BN_parse_asn1_unsigned(&cbs, back.get()));
    EXPECT_EQ(BN_cmp(back.get(), v.get()), 0);
    OPENSSL_free(out);
  }
  struct Bad {
    const char *der;
    int reason;
  };
  // In order: a needless 00 in front of 01, an integer without content bytes, a top bit that makes
  // the value negative, a tag other than INTEGER, and no input at all. The negative value has its
  // own reason; the others count as bad encodings.
  for (const Bad &b :
       {Bad{"02020001", BN_R_BAD_ENCODING}, Bad{"0200", BN_R_BAD_ENCODING},
        Bad{"020180", BN_R_NEGATIVE_NUMBER}, Bad{"030100", BN_R_BAD_ENCODING}, Bad{"", BN_R_BAD_ENCODING}}) {
    ERR_clear_error();
    const lc_test::Bytes der = lc_test::from_hex(b.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    BnPtr v(BN_new());
    EXPECT_FALSE(BN_parse_asn1_unsigned(&cbs, v.get())) << b.der;
    EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, b.reason)) << b.der;
  }
  ERR_clear_error();
  BnPtr minus = bn_test::hex("-1");
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  EXPECT_FALSE(BN_marshal_asn1(&cbb, minus.get()));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_NEGATIVE_NUMBER));
  // The failed marshal means CBB_finish is never reached for this builder, so its buffer has to be
  // released here.
  CBB_cleanup(&cbb);
}

TEST(BnBasics, TextReaders) {
  struct Case {
    int (*fn)(BIGNUM **, const char *);
    const char *text;
    // The number of characters consumed, with the minus sign counted. "-abcDEF" gives 7, and "1g"
    // gives 1 because reading stops at the first character that is not a digit. A decimal reader
    // stops at the a of "12ab" and yields 12, which is c in hex.
    int ret;
    const char *value;  // GMP hex of the result
  };
  const Case cases[] = {
      {BN_hex2bn, "-0", 2, "0"},
      {BN_hex2bn, "1g", 1, "1"},
      {BN_hex2bn, "-abcDEF", 7, "-abcdef"},
      {BN_dec2bn, "18446744073709551616", 20, "10000000000000000"},
      {BN_dec2bn, "-12345678901234567890123456789", 30, "-27e41b3246bec9b16e398115"},
      {BN_dec2bn, "12ab", 2, "c"},
  };
  for (const Case &c : cases) {
    // Starting from null makes the reader allocate the number, so the loop body owns it and frees
    // it at the end.
    BIGNUM *b = nullptr;
    EXPECT_EQ(c.fn(&b, c.text), c.ret) << c.text;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(bn_test::str(b), c.value) << c.text;
    // Matters for the "-0" row: the sign is consumed and counted in the return value, but it must
    // not survive on a zero.
    if (BN_is_zero(b)) {
      EXPECT_EQ(b->neg, 0);
    }
    BN_free(b);
  }
  // A lone minus sign fails with an error, while an empty string fails silently. With a null
  // output the reader just counts, so "abc" gives 3. The last check shows that neither failure
  // left an allocated number behind in b.
  BIGNUM *b = nullptr;
  ERR_clear_error();
  EXPECT_EQ(BN_hex2bn(&b, "-"), 0);
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_INVALID_INPUT));
  ERR_clear_error();
  EXPECT_EQ(BN_hex2bn(&b, ""), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(BN_hex2bn(nullptr, "abc"), 3);
  EXPECT_EQ(b, nullptr);

  // The prefix picks the base: 0x or 0X after an optional sign means hex, anything else is read as
  // decimal, so "12ab" again stops at 12. A bare "0X" has no digits and fails without queueing an
  // error.
  for (auto [text, want] : {std::pair{"-0x10", "-10"}, std::pair{"12ab", "c"}, std::pair{"0X1f", "1f"}}) {
    BIGNUM *v = nullptr;
    ASSERT_TRUE(BN_asc2bn(&v, text)) << text;
    EXPECT_EQ(bn_test::str(v), want) << text;
    BN_free(v);
  }
  BIGNUM *v = nullptr;
  ERR_clear_error();
  EXPECT_FALSE(BN_asc2bn(&v, "0X"));
  EXPECT_EQ(ERR_peek_error(), 0u);

  // The trailing zero digits cover the whole low word, so a printer that dropped the leading zeros
  // of each word, and not just those of the top one, would return a shorter string.
  BnPtr d2 = bn_test::hex("-1234abcd0000000000000000000000");
  char *h = BN_bn2hex(d2.get());
  EXPECT_STREQ(h, "-1234abcd0000000000000000000000");
  OPENSSL_free(h);
}

TEST(BnBasics, GrowthLimitsAndBorrowedWords) {
  BnPtr b(BN_new());
  ERR_clear_error();
  // One word past the limit must be refused before any memory is taken, so dmax stays 0. The same
  // object is used again below, which shows that the failed growth left it usable.
  EXPECT_FALSE(bn_wexpand(b.get(), BN_WORDS_LIMIT + 1));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG));
  EXPECT_EQ(b->dmax, 0);
  // BN_value_one returns a shared constant whose words do not belong to the BIGNUM. Growing it has
  // to fail, since replacing the words would change the value 1 for every user of it.
  BIGNUM *one = const_cast<BIGNUM *>(BN_value_one());
  ERR_clear_error();
  EXPECT_FALSE(bn_wexpand(one, 2));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA));
  EXPECT_TRUE(BN_is_one(BN_value_one()));
  // Bit 64 is bit 0 of the second word, so a number that was empty grows to two words with d[1]
  // equal to 1. A negative bit index is refused.
  EXPECT_TRUE(BN_set_bit(b.get(), 64));
  EXPECT_EQ(b->width, 2);
  EXPECT_EQ(b->d[1], 1u);
  EXPECT_FALSE(BN_set_bit(b.get(), -1));
}

TEST(BnBasics, ContextFramesReuseTemporaries) {
  CtxPtr ctx(BN_CTX_new());
  BN_CTX_start(ctx.get());
  // The value 42 is left in the temporary on purpose. After the frame ends, the next frame hands
  // out the same object, and it must read as zero again so that callers can rely on a cleared
  // temporary.
  BIGNUM *t = BN_CTX_get(ctx.get());
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(BN_set_word(t, 42));
  BN_CTX_end(ctx.get());
  BN_CTX_start(ctx.get());
  BIGNUM *again = BN_CTX_get(ctx.get());
  EXPECT_EQ(again, t);
  EXPECT_TRUE(BN_is_zero(again));
  // Many nested frames grow the mark stack past its first allocation.
  for (int i = 0; i < 100; i++) {
    BN_CTX_start(ctx.get());
    ASSERT_NE(BN_CTX_get(ctx.get()), nullptr);
  }
  // There are 101 frames to close: the hundred from the loop and the one opened before it for the
  // reuse check. Starts and ends have to balance.
  for (int i = 0; i < 101; i++) BN_CTX_end(ctx.get());
}

TEST(BnBasics, EdgeArithmetic) {
  CtxPtr ctx(BN_CTX_new());
  struct Case {
    const char *a, *b, *sum, *diff;
  };
  // Expected values are hex, so 5 - (-5) is a. The rows cover a sum that cancels to zero and
  // differences whose sign depends on which magnitude is larger: -3 - (-5) is 2, while -5 - (-3)
  // is -2.
  for (const Case &c : {Case{"5", "-5", "0", "a"}, Case{"-3", "-4", "-7", "1"}, Case{"3", "5", "8", "-2"},
                        Case{"-3", "-5", "-8", "2"}, Case{"-5", "-3", "-8", "-2"}}) {
    BnPtr a = bn_test::hex(c.a), b = bn_test::hex(c.b), r(BN_new());
    ASSERT_TRUE(BN_add(r.get(), a.get(), b.get()));
    EXPECT_EQ(bn_test::str(r.get()), c.sum);
    // Ordinary addition trims its result, so a zero has no words left. The constant-time forms
    // below behave differently and keep a width that depends on the operand widths.
    if (BN_is_zero(r.get())) {
      EXPECT_EQ(r->width, 0);
    }
    ASSERT_TRUE(BN_sub(r.get(), a.get(), b.get()));
    EXPECT_EQ(bn_test::str(r.get()), c.diff);
  }
  // Constant-time widths.
  BnPtr m1 = bn_test::word(~0ull), r(BN_new());
  // Twice 2^64 - 1 is 2^65 - 2, which is a low word of 2^64 - 2 and a high word of 1. The result
  // has one word more than the operands to hold that carry.
  ASSERT_TRUE(bn_uadd_consttime(r.get(), m1.get(), m1.get()));
  EXPECT_EQ(r->width, 2);
  EXPECT_EQ(r->d[0], ~0ull - 1);
  EXPECT_EQ(r->d[1], 1u);
  BnPtr five = bn_test::word(5), three = bn_test::word(3);
  // The subtrahend is stored wider than the minuend, but its extra words are zero, so 5 - 3
  // succeeds. The result takes the width of the first operand.
  ASSERT_TRUE(bn_resize_words(three.get(), 3));
  ASSERT_TRUE(bn_usub_consttime(r.get(), five.get(), three.get()));
  EXPECT_EQ(r->width, 1);
  EXPECT_EQ(r->d[0], 2u);
  // 5 - 2^64 would be negative, which an unsigned subtraction cannot express, so it must fail with
  // an error rather than return a wrapped value.
  BnPtr big = bn_test::hex("10000000000000000");
  ERR_clear_error();
  EXPECT_FALSE(bn_usub_consttime(r.get(), five.get(), big.get()));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_ARG2_LT_ARG3));
  // Comparisons with null and across widths.
  BnPtr zero(BN_new()), minus1 = bn_test::hex("-1");
  // A null pointer sorts after a number: null against zero gives 1 and zero against null gives -1,
  // while two nulls are equal.
  EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(BN_cmp(nullptr, zero.get()), 1);
  EXPECT_EQ(BN_cmp(zero.get(), nullptr), -1);
  EXPECT_EQ(BN_cmp(minus1.get(), zero.get()), -1);
  EXPECT_EQ(BN_cmp_word(minus1.get(), 0), -1);
  // The value 1 in four words. Comparisons have to look at the value and treat missing upper words
  // as zero, so it equals the one-word constant.
  BnPtr one_wide = bn_test::word(1);
  ASSERT_TRUE(bn_resize_words(one_wide.get(), 4));
  EXPECT_EQ(BN_ucmp(BN_value_one(), one_wide.get()), 0);
  EXPECT_TRUE(BN_equal_consttime(BN_value_one(), one_wide.get()));
  EXPECT_FALSE(BN_equal_consttime(BN_value_one(), minus1.get()));
  // Word operations.
  BnPtr w = bn_test::word(~0ull);
  ASSERT_TRUE(BN_add_word(w.get(), 1));
  EXPECT_EQ(bn_test::str(w.get()), "10000000000000000");
  ASSERT_TRUE(BN_sub_word(w.get(), 1));
  EXPECT_EQ(w->width, 1);
  BnPtr z(BN_new());
  ASSERT_TRUE(BN_sub_word(z.get(), 5));
  EXPECT_EQ(bn_test::str(z.get()), "-5");
  // Shifts.
  ERR_clear_error();
  EXPECT_FALSE(BN_lshift(r.get(), five.get(), -1));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_NEGATIVE_NUMBER));
  // Right shifts work on the magnitude and keep the sign: 3 >> 1 is 1, so -3 becomes -1 and not
  // the -2 that rounding down would give. When the magnitude reaches zero, as with -1 here and the
  // masked -0x100 below, the sign has to go.
  BnPtr m3 = bn_test::hex("-3");
  ASSERT_TRUE(BN_rshift(r.get(), m3.get(), 1));
  EXPECT_EQ(bn_test::str(r.get()), "-1");
  ASSERT_TRUE(BN_rshift1(r.get(), minus1.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(r->neg, 0);
  BnPtr mb = bn_test::hex("-100");
  ASSERT_TRUE(BN_mask_bits(mb.get(), 8));
  EXPECT_TRUE(BN_is_zero(mb.get()));
  EXPECT_EQ(mb->neg, 0);
  // Division signs.
  struct Div {
    const char *n, *d, *q, *r;
  };
  // The quotient is rounded toward zero and the remainder takes the sign of the dividend: -7 = 2 *
  // -3 - 1 and 7 = -2 * -3 + 1. The last row has a divisor wider than the dividend, so the
  // quotient is 0 and the dividend comes back as the remainder.
  for (const Div &c : {Div{"-7", "2", "-3", "-1"}, Div{"7", "-2", "-3", "1"}, Div{"6", "3", "2", "0"},
                       Div{"1", "10000000000000000", "0", "1"}}) {
    BnPtr n = bn_test::hex(c.n), d = bn_test::hex(c.d), q(BN_new()), rem(BN_new());
    ASSERT_TRUE(BN_div(q.get(), rem.get(), n.get(), d.get(), ctx.get()));
    EXPECT_EQ(bn_test::str(q.get()), c.q);
    EXPECT_EQ(bn_test::str(rem.get()), c.r);
  }
  ERR_clear_error();
  EXPECT_FALSE(BN_div(r.get(), nullptr, five.get(), zero.get(), ctx.get()));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_DIV_BY_ZERO));
  // Constant-time division and the 16-bit remainder.
  BnPtr thousand = bn_test::word(1000), seven = bn_test::word(7), q(BN_new()), rem(BN_new());
  // min_bits is a promised lower bound on the bit length of the divisor. Seven has three bits, so
  // 0 promises nothing and 3 is the largest bound that holds. Both must give 1000 = 142 * 7 + 6.
  for (unsigned min_bits : {0u, 3u}) {
    ASSERT_TRUE(bn_div_consttime(q.get(), rem.get(), thousand.get(), seven.get(), min_bits, ctx.get()));
    EXPECT_EQ(BN_get_word(q.get()), 142u);
    EXPECT_EQ(BN_get_word(rem.get()), 6u);
  }
  // 2^64 is 1 modulo 3 because 4 is 1 modulo 3, and 1 modulo 65535 because 2^16 is. Modulus 2
  // divides it exactly, and modulus 1 must give 0 as for any number.
  BnPtr p64 = bn_test::hex("10000000000000000");
  EXPECT_EQ(bn_mod_u16_consttime(p64.get(), 3), 1);
  EXPECT_EQ(bn_mod_u16_consttime(p64.get(), 65535), 1);
  EXPECT_EQ(bn_mod_u16_consttime(p64.get(), 2), 0);
  EXPECT_EQ(bn_mod_u16_consttime(p64.get(), 1), 0);
}

TEST(BnBasicsDeathTest, CarryStepsRefuseACarryAboveOne) {
  // The first call adds a carry to a word of all ones, giving 0 with a carry out of 1; the second
  // takes a borrow from 0, giving all ones with a borrow out of 1. A carry or borrow of 2 is
  // outside the contract and must end the process with a message naming it.
  BN_ULONG out = 0;
  EXPECT_EQ(CRYPTO_addc_u64(~BN_ULONG(0), 0, 1, &out), 0u);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(CRYPTO_subc_u64(0, 0, 1, &out), ~BN_ULONG(0));
  EXPECT_EQ(out, 1u);
  EXPECT_DEATH(CRYPTO_addc_u64(1, 2, 2, &out), "carry");
  EXPECT_DEATH(CRYPTO_subc_u64(1, 2, 2, &out), "borrow");
}

// ---- differential tests against GMP --------------------------------------------------------------

class BnGmp : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so gen starts from this constant and ctx
  // starts empty every time. No test depends on what another one drew or left in the context.
  Gen gen{0x6b6e756d62657273ull};
  CtxPtr ctx{BN_CTX_new()};
};

TEST_F(BnGmp, AddSubMulSqrShifts) {
  for (int iter = 0; iter < 400; iter++) {
    BnPtr a = gen.any(kMaxWords), b = gen.any(kMaxWords), r(BN_new());
    Mpz ma(a.get()), mb(b.get()), want;
    mpz_add(want.get(), ma.get(), mb.get());
    ASSERT_TRUE(BN_add(r.get(), a.get(), b.get()));
    expect_eq_mpz(r.get(), want.get(), "add");
    mpz_sub(want.get(), ma.get(), mb.get());
    ASSERT_TRUE(BN_sub(r.get(), a.get(), b.get()));
    expect_eq_mpz(r.get(), want.get(), "sub");
    mpz_mul(want.get(), ma.get(), mb.get());
    ASSERT_TRUE(BN_mul(r.get(), a.get(), b.get(), ctx.get()));
    expect_eq_mpz(r.get(), want.get(), "mul");
    ASSERT_TRUE(bn_mul_impl(r.get(), a.get(), b.get(), ctx.get()));
    // The full product keeps the sum of the two stored widths even when the top words are zero: 3
    // by 5 words gives 8. An operand without words is the exception and gives width 0.
    EXPECT_EQ(r->width, a->width == 0 || b->width == 0 ? 0 : a->width + b->width);
    mpz_mul(want.get(), ma.get(), ma.get());
    ASSERT_TRUE(bn_sqr_consttime(r.get(), a.get(), ctx.get()));
    EXPECT_EQ(r->width, 2 * a->width);
    expect_eq_mpz(r.get(), want.get(), "sqr");
    // In-place forms.
    BnPtr c(BN_dup(a.get()));
    // The destination is also the first factor, so the product must not overwrite words it still
    // has to read. The expected value is computed again afterwards because want holds the square
    // by now.
    ASSERT_TRUE(BN_mul(c.get(), c.get(), b.get(), ctx.get()));
    mpz_mul(want.get(), ma.get(), mb.get());
    expect_eq_mpz(c.get(), want.get(), "mul in place");
    // Up to 299 bits, so a shift can combine as many as four whole words with a partial one.
    const int shift = int(gen.below(300));
    ASSERT_TRUE(BN_lshift(r.get(), a.get(), shift));
    mpz_mul_2exp(want.get(), ma.get(), mp_bitcnt_t(shift));
    expect_eq_mpz(r.get(), want.get(), "lshift");
    ASSERT_TRUE(BN_rshift(r.get(), a.get(), shift));
    // Truncation toward zero on the magnitude.
    mpz_tdiv_q_2exp(want.get(), ma.get(), mp_bitcnt_t(shift));
    expect_eq_mpz(r.get(), want.get(), "rshift");
    ASSERT_TRUE(BN_lshift1(r.get(), a.get()));
    mpz_mul_2exp(want.get(), ma.get(), 1);
    expect_eq_mpz(r.get(), want.get(), "lshift1");
    // mpz_cmp promises just the sign of its result, so it is reduced to -1, 0 or 1 before it is
    // compared with BN_cmp.
    EXPECT_EQ(BN_cmp(a.get(), b.get()),
              (mpz_cmp(ma.get(), mb.get()) > 0) - (mpz_cmp(ma.get(), mb.get()) < 0));
    // mpz_sizeinbase reports 1 for zero, whereas BN_num_bits reports 0, hence the separate case.
    // The sign does not count toward the length in either.
    EXPECT_EQ(BN_num_bits(a.get()), mpz_sgn(ma.get()) == 0 ? 0u : unsigned(mpz_sizeinbase(ma.get(), 2)));
    const uint64_t w = gen.word();
    BnPtr aw(BN_dup(a.get()));
    ASSERT_TRUE(BN_add_word(aw.get(), w));
    mpz_add_ui(want.get(), ma.get(), w);
    expect_eq_mpz(aw.get(), want.get(), "add_word");
    // The word operations change aw in place, so it is set back to a before the next one;
    // otherwise the expected value, which is derived from ma, would not match.
    ASSERT_TRUE(BN_copy(aw.get(), a.get()));
    ASSERT_TRUE(BN_sub_word(aw.get(), w));
    mpz_sub_ui(want.get(), ma.get(), w);
    expect_eq_mpz(aw.get(), want.get(), "sub_word");
    ASSERT_TRUE(BN_copy(aw.get(), a.get()));
    ASSERT_TRUE(BN_mul_word(aw.get(), w));
    mpz_mul_ui(want.get(), ma.get(), w);
    expect_eq_mpz(aw.get(), want.get(), "mul_word");
  }
}

// Widths pick the kernel: 8 x 8 columns, Karatsuba for close widths from 16 words (with and without
// a ragged top part), schoolbook otherwise; squares add 4 and 8 words and powers of two from 16.
TEST_F(BnGmp, ProductsAndSquaresOfEveryKernelWidth) {
  // The pairs sit around the places where the choice of kernel can change: just below 16 words,
  // equal widths, widths one or two apart in both orders, and one word above or below a power of
  // two.
  const std::pair<size_t, size_t> products[] = {{8, 8},   {16, 16}, {17, 16}, {16, 17}, {16, 18},
                                                {15, 15}, {32, 31}, {31, 32}, {31, 30}, {33, 32},
                                                {48, 48}, {64, 64}, {65, 64}, {64, 63}, {127, 128}};
  const size_t squares[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 64};
  // Every word all ones drives every carry chain to its limit; random words and signs the rest.
  auto all_ones = [](size_t words) {
    BnPtr b(BN_new());
    // Builds 2^(64 * words) - 1 by setting the bit just above the number and subtracting 1, so the
    // subtraction has to trim the extra top word again. EXPECT is used here because ASSERT returns
    // without a value, which a lambda returning a BnPtr does not allow.
    EXPECT_TRUE(BN_set_bit(b.get(), int(64 * words)));
    EXPECT_TRUE(BN_sub_word(b.get(), 1));
    return b;
  };
  for (bool ones : {false, true}) {
    for (const auto &[al, bl] : products) {
      SCOPED_TRACE(testing::Message() << al << " x " << bl << (ones ? " all ones" : ""));
      BnPtr a = ones ? all_ones(al) : gen.number(al, 0, true), b = ones ? all_ones(bl) : gen.number(bl);
      // The kernel is chosen by stored width, so an operand of another width would test a
      // different path from the one the row names.
      ASSERT_EQ(size_t(a->width), al);
      Mpz want;
      // The two unnamed Mpz objects live until the end of the full expression, so the pointers
      // passed to mpz_mul stay valid during the call.
      mpz_mul(want.get(), Mpz(a.get()).get(), Mpz(b.get()).get());
      BnPtr r(BN_new());
      ASSERT_TRUE(bn_mul_impl(r.get(), a.get(), b.get(), ctx.get()));
      EXPECT_EQ(size_t(r->width), al + bl);
      expect_eq_mpz(r.get(), want.get(), "product");
      // This overwrites a, so it comes last. Since the result is wider than the operand, the
      // kernel has to cope with its input storage being replaced as well as overwritten.
      ASSERT_TRUE(bn_mul_impl(a.get(), a.get(), b.get(), ctx.get()));
      expect_eq_mpz(a.get(), want.get(), "product into its operand");
    }
    for (size_t al : squares) {
      SCOPED_TRACE(testing::Message() << al << " squared" << (ones ? " all ones" : ""));
      BnPtr a = ones ? all_ones(al) : gen.number(al, 0, true);
      Mpz ma(a.get()), want;
      mpz_mul(want.get(), ma.get(), ma.get());
      BnPtr r(BN_new());
      ASSERT_TRUE(bn_sqr_consttime(r.get(), a.get(), ctx.get()));
      EXPECT_EQ(size_t(r->width), 2 * al);
      EXPECT_EQ(r->neg, 0);
      expect_eq_mpz(r.get(), want.get(), "square");
      ASSERT_TRUE(bn_sqr_consttime(a.get(), a.get(), ctx.get()));
      expect_eq_mpz(a.get(), want.get(), "square in place");
    }
  }
}

TEST_F(BnGmp, DivisionAndModularArithmetic) {
  for (int iter = 0; iter < 300; iter++) {
    BnPtr a = gen.any(kMaxWords), d = gen.any(kMaxWords / 2 + 1);
    // GMP and BN_div both reject a zero divisor, and EdgeArithmetic checks that error, so such
    // draws are passed over.
    if (BN_is_zero(d.get())) continue;
    BnPtr q(BN_new()), r(BN_new());
    Mpz ma(a.get()), md(d.get()), wq, wr;
    mpz_tdiv_qr(wq.get(), wr.get(), ma.get(), md.get());
    ASSERT_TRUE(BN_div(q.get(), r.get(), a.get(), d.get(), ctx.get()));
    expect_eq_mpz(q.get(), wq.get(), "div q");
    expect_eq_mpz(r.get(), wr.get(), "div r");
    // Non-negative remainder.
    Mpz absd;
    // BN_nnmod gives a remainder from 0 up to |d|, even for negative a or d. Floor division by the
    // absolute value yields exactly that in GMP: for -7 and a divisor of -2 the result is 1.
    mpz_abs(absd.get(), md.get());
    mpz_fdiv_r(wr.get(), ma.get(), absd.get());
    ASSERT_TRUE(BN_nnmod(r.get(), a.get(), d.get(), ctx.get()));
    expect_eq_mpz(r.get(), wr.get(), "nnmod");
    // Constant-time division of magnitudes.
    BnPtr an(BN_dup(a.get())), dn(BN_dup(d.get()));
    // The constant-time division is checked on magnitudes, so both signs are cleared on copies.
    // The positive dn then also serves as the modulus for the constant-time operations further
    // down.
    an->neg = dn->neg = 0;
    Mpz man(an.get()), mdn(dn.get());
    mpz_tdiv_qr(wq.get(), wr.get(), man.get(), mdn.get());
    // Any bound from 0 up to the real bit length of the divisor is a true promise. A larger one
    // would break the precondition of the division.
    const unsigned min_bits = unsigned(gen.below(BN_num_bits(dn.get()) + 1));
    ASSERT_TRUE(bn_div_consttime(q.get(), r.get(), an.get(), dn.get(), min_bits, ctx.get()));
    // The widths follow from the operand widths and not from the values, so leading zero words
    // stay in the quotient and the remainder.
    EXPECT_EQ(q->width, an->width);
    EXPECT_EQ(r->width, dn->width);
    expect_eq_mpz(q.get(), wq.get(), "div_consttime q");
    expect_eq_mpz(r.get(), wr.get(), "div_consttime r");
    const uint16_t small = uint16_t(gen.next());
    // Zero would be a division by zero in GMP. A divisor of 1 is covered by the worked values in
    // EdgeArithmetic.
    if (small > 1) {
      EXPECT_EQ(bn_mod_u16_consttime(an.get(), small), mpz_fdiv_ui(man.get(), small));
    }
    // Modular products and the constant-time modular operations at the modulus width.
    BnPtr b = gen.any(kMaxWords);
    Mpz mb(b.get()), want;
    mpz_mul(want.get(), ma.get(), mb.get());
    mpz_fdiv_r(want.get(), want.get(), absd.get());
    ASSERT_TRUE(BN_mod_mul(r.get(), a.get(), b.get(), d.get(), ctx.get()));
    expect_eq_mpz(r.get(), want.get(), "mod_mul");
    BnPtr x(BN_new()), y(BN_new());
    // The modular operations below expect operands already smaller than the modulus, so a and b
    // are reduced first. The GMP side starts from the reduced values too.
    ASSERT_TRUE(BN_nnmod(x.get(), a.get(), dn.get(), ctx.get()));
    ASSERT_TRUE(BN_nnmod(y.get(), b.get(), dn.get(), ctx.get()));
    Mpz mx(x.get()), my(y.get());
    ASSERT_TRUE(bn_mod_add_consttime(r.get(), x.get(), y.get(), dn.get(), ctx.get()));
    EXPECT_EQ(r->width, dn->width);
    mpz_add(want.get(), mx.get(), my.get());
    mpz_fdiv_r(want.get(), want.get(), mdn.get());
    expect_eq_mpz(r.get(), want.get(), "mod_add_consttime");
    ASSERT_TRUE(bn_mod_sub_consttime(r.get(), x.get(), y.get(), dn.get(), ctx.get()));
    mpz_sub(want.get(), mx.get(), my.get());
    // x - y may be negative here. Floor division brings it back into the range from 0 to dn - 1,
    // which is what the constant-time subtraction must return.
    mpz_fdiv_r(want.get(), want.get(), mdn.get());
    expect_eq_mpz(r.get(), want.get(), "mod_sub_consttime");
    const int sh = int(gen.below(130));
    ASSERT_TRUE(bn_mod_lshift_consttime(r.get(), x.get(), sh, dn.get(), ctx.get()));
    mpz_mul_2exp(want.get(), mx.get(), mp_bitcnt_t(sh));
    mpz_fdiv_r(want.get(), want.get(), mdn.get());
    expect_eq_mpz(r.get(), want.get(), "mod_lshift_consttime");
  }
}

TEST_F(BnGmp, InverseGcdLcmJacobi) {
  for (int iter = 0; iter < 200; iter++) {
    BnPtr n = gen.any(24, false), a = gen.any(24, false);
    if (BN_is_zero(n.get())) continue;
    Mpz mn(n.get()), ma(a.get()), want, g;
    BnPtr gcd(BN_new());
    ASSERT_TRUE(BN_gcd(gcd.get(), a.get(), n.get(), ctx.get()));
    mpz_gcd(g.get(), ma.get(), mn.get());
    expect_eq_mpz(gcd.get(), g.get(), "gcd");
    // The start value -1 is neither a yes nor a no, so the comparison would fail if the function
    // returned success without writing its answer.
    int coprime = -1;
    ASSERT_TRUE(bn_is_relatively_prime(&coprime, a.get(), n.get(), ctx.get()));
    EXPECT_EQ(coprime, mpz_cmp_ui(g.get(), 1) == 0);
    BnPtr lcm(BN_new());
    ASSERT_TRUE(bn_lcm_consttime(lcm.get(), a.get(), n.get(), ctx.get()));
    // The least common multiple is compared with GMP when both numbers are non-zero. The call
    // itself still has to succeed when a is zero.
    if (mpz_sgn(ma.get()) != 0 && mpz_sgn(mn.get()) != 0) {
      mpz_lcm(want.get(), ma.get(), mn.get());
      expect_eq_mpz(lcm.get(), want.get(), "lcm");
    }
    BnPtr inv(BN_new());
    // Modulus 1 is set apart: has_inverse is false for it, and the branches below also skip their
    // failure checks, so nothing is asserted about an inverse there. When mpz_invert fails, want
    // has no defined value, which is why it is read under has_inverse alone.
    const int has_inverse = mpz_invert(want.get(), ma.get(), mn.get()) != 0 && mpz_cmp_ui(mn.get(), 1) != 0;
    ERR_clear_error();
    BIGNUM *got = BN_mod_inverse(inv.get(), a.get(), n.get(), ctx.get());
    if (has_inverse) {
      ASSERT_NE(got, nullptr) << "a=" << ma.str() << " n=" << mn.str();
      expect_eq_mpz(inv.get(), want.get(), "mod_inverse");
    } else if (mpz_cmp_ui(mn.get(), 1) != 0) {
      EXPECT_EQ(got, nullptr);
      EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_NO_INVERSE));
    }
    // The constant-time form on reduced inputs, odd modulus.
    if (BN_is_odd(n.get())) {
      BnPtr ar(BN_new());
      ASSERT_TRUE(BN_nnmod(ar.get(), a.get(), n.get(), ctx.get()));
      // This flag separates "a has no inverse" from other failures. It is set to 0 first, so the
      // check for 1 proves that the function wrote it.
      int no_inverse = 0;
      const int ok = bn_mod_inverse_consttime(inv.get(), &no_inverse, ar.get(), n.get(), ctx.get());
      if (has_inverse) {
        ASSERT_TRUE(ok);
        expect_eq_mpz(inv.get(), want.get(), "mod_inverse_consttime");
      } else if (mpz_cmp_ui(mn.get(), 1) != 0) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(no_inverse, 1);
      }
      // The Jacobi symbol is defined for odd positive n, so the comparison belongs inside this
      // branch. The unreduced a is passed, which both sides must handle.
      EXPECT_EQ(bn_jacobi(a.get(), n.get(), ctx.get()), mpz_jacobi(ma.get(), mn.get()));
    }
  }
  // Worked values.
  struct Inv {
    uint64_t a, n, want;
  };
  // 3 * 5 = 15 = 2 * 7 + 1, and 7 * 7 = 49 = 4 * 12 + 1. The second modulus is even, which the
  // general inverse accepts. A null output makes BN_mod_inverse allocate the result, and r takes
  // ownership of it.
  for (const Inv &c : {Inv{3, 7, 5}, Inv{7, 12, 7}}) {
    BnPtr a = bn_test::word(c.a), n = bn_test::word(c.n);
    BnPtr r(BN_mod_inverse(nullptr, a.get(), n.get(), ctx.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(BN_get_word(r.get()), c.want);
  }
}

// ---- Montgomery arithmetic and exponentiation ------------------------------------------------------

TEST(BnMont, ContextsAndConversions) {
  CtxPtr ctx(BN_CTX_new());
  struct Bad {
    const char *mod;
    int reason;
  };
  // Zero is even as well, but it is reported as a division by zero, so that check comes before the
  // parity check. Ten is even, and -7 is odd and fails on its sign.
  for (const Bad &b : {Bad{"0", BN_R_DIV_BY_ZERO}, Bad{"a", BN_R_CALLED_WITH_EVEN_MODULUS},
                       Bad{"-7", BN_R_NEGATIVE_NUMBER}}) {
    BnPtr m = bn_test::hex(b.mod);
    ERR_clear_error();
    EXPECT_EQ(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()), nullptr);
    EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, b.reason)) << b.mod;
  }
  BnPtr too_big(BN_new());
  // 2^65536 + 1 has 65537 bits. It is odd and positive, so its length is the one property left for
  // the constructor to object to.
  ASSERT_TRUE(BN_set_bit(too_big.get(), 65536));
  ASSERT_TRUE(BN_add_word(too_big.get(), 1));
  ERR_clear_error();
  EXPECT_EQ(BN_MONT_CTX_new_for_modulus(too_big.get(), ctx.get()), nullptr);
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_BIGNUM_TOO_LONG));

  BnPtr three = bn_test::word(3);
  MontPtr m3(BN_MONT_CTX_new_for_modulus(three.get(), ctx.get()));
  ASSERT_TRUE(m3);
  // n0 is the negated inverse of the modulus modulo 2^64: 3 * 0x5555555555555555 is a word of all
  // ones, which is -1. R is 2^64, which is 1 modulo 3, so R squared reduces to 1 as well.
  EXPECT_EQ(m3->n0[0], 0x5555555555555555ull);
  EXPECT_TRUE(BN_is_one(&m3->RR));

  BnPtr one = bn_test::word(1);
  MontPtr m1(BN_MONT_CTX_new_consttime(one.get(), ctx.get()));
  ASSERT_TRUE(m1);
  // Everything is 0 modulo 1, so R squared is too, but the stored value still has the one-word
  // width of the modulus.
  EXPECT_TRUE(BN_is_zero(&m1->RR));
  EXPECT_EQ(m1->RR.width, 1);

  // One in Montgomery form, with and without the top bit of N set.
  for (auto [mod, want] : {std::pair{"ffffffffffffffffffffffffffffff61", "9f"},
                           std::pair{"7fffffffffffffffffffffffffffffff", "2"}}) {
    BnPtr n = bn_test::hex(mod), r(BN_new());
    MontPtr mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    ASSERT_TRUE(bn_one_to_montgomery(r.get(), mont.get(), ctx.get()));
    EXPECT_EQ(bn_test::str(r.get()), want);
    EXPECT_EQ(r->width, 2);
  }

  // Both constructors agree; conversions round-trip on random moduli of 1 to 70 words.
  Gen gen(7);
  for (int iter = 0; iter < 80; iter++) {
    BnPtr n = gen.number(1 + gen.below(kMaxWords));
    // Montgomery reduction needs an inverse of n modulo a power of two, so the modulus must be
    // odd. Setting bit 0 ensures that for any draw.
    BN_set_bit(n.get(), 0);
    MontPtr a(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    MontPtr b(BN_MONT_CTX_new_consttime(n.get(), ctx.get()));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->n0[0], b->n0[0]);
    EXPECT_EQ(BN_cmp(&a->RR, &b->RR), 0);
    EXPECT_EQ(a->RR.width, a->N.width);
    // The defining property of n0, computed with wrapping 64-bit arithmetic: n0 times the lowest
    // word of n is -1, a word of all ones. This lets each reduction step clear one low word.
    EXPECT_EQ(a->n0[0] * n->d[0], ~0ull);
    BnPtr x(BN_new()), y(BN_new()), z(BN_new());
    ASSERT_TRUE(BN_rand_range(x.get(), n.get()));
    ASSERT_TRUE(BN_to_montgomery(y.get(), x.get(), a.get(), ctx.get()));
    ASSERT_TRUE(BN_from_montgomery(z.get(), y.get(), a.get(), ctx.get()));
    EXPECT_EQ(BN_cmp(x.get(), z.get()), 0);
  }
}

// Every kernel form against GMP's a*b*R^-1 mod n, on the same random inputs.
TEST(BnMont, KernelsAgreeWithGmp) {
  // The MULX and ADX kernels use instructions that a processor without BMI2 and ADX cannot run, so
  // they are called just when both bits are present. The remaining kernels run either way.
  const bool mulx = CRYPTO_raw_cpu_has(2, 8) && CRYPTO_raw_cpu_has(2, 19);
  CtxPtr ctx(BN_CTX_new());
  Gen gen(11);
  for (int iter = 0; iter < 250; iter++) {
    const size_t num = 1 + gen.below(kMaxWords);
    BnPtr n = gen.number(num);
    BN_set_bit(n.get(), 0);
    MontPtr mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    ASSERT_TRUE(mont);
    BnPtr a(BN_new()), b(BN_new());
    ASSERT_TRUE(BN_rand_range(a.get(), n.get()) && BN_rand_range(b.get(), n.get()));
    // Every seventh round uses n - 1, the largest reduced operand, which random draws would hardly
    // ever produce at large widths.
    if (iter % 7 == 0) BN_sub(a.get(), n.get(), BN_value_one());  // n - 1
    // The kernels take raw word pointers and one shared count, so both operands must really have
    // num words. Without the resize, a value with zero top words could be stored shorter and be
    // read past its end.
    ASSERT_TRUE(bn_resize_words(a.get(), num) && bn_resize_words(b.get(), num));
    Mpz ma(a.get()), mb(b.get()), mn(n.get()), want, rinv;
    mpz_mul(want.get(), ma.get(), mb.get());
    // Computes R^-1 mod n with R = 2^(64 * num). The inverse exists because n is odd. Multiplying
    // a * b by it gives the value a Montgomery product must return.
    mpz_set_ui(rinv.get(), 1);
    mpz_mul_2exp(rinv.get(), rinv.get(), 64 * num);
    ASSERT_NE(mpz_invert(rinv.get(), rinv.get(), mn.get()), 0);
    mpz_mul(want.get(), want.get(), rinv.get());
    mpz_fdiv_r(want.get(), want.get(), mn.get());
    Mpz want_sq;
    mpz_mul(want_sq.get(), ma.get(), ma.get());
    mpz_mul(want_sq.get(), want_sq.get(), rinv.get());
    mpz_fdiv_r(want_sq.get(), want_sq.get(), mn.get());

    std::vector<uint64_t> r(num);
    auto check = [&](const char *what, const mpz_t w) {
      // Wraps the words of r as a BIGNUM without copying them. The flag marks the words as
      // borrowed, since the vector owns them.
      BIGNUM view = {r.data(), int(num), int(num), 0, BN_FLAG_BORROWED_WORDS};
      expect_eq_mpz(&view, w, what);
    };
    bn_mont_mul_portable(r.data(), a->d, b->d, n->d, mont->n0[0], num);
    check("portable mul", want.get());
    bn_mont_sqr_portable(r.data(), a->d, n->d, mont->n0[0], num);
    check("portable sqr", want_sq.get());
    if (mulx) {
      bn_mont_mul_mulx(r.data(), a->d, b->d, n->d, mont->n0[0], num);
      check("mulx mul", want.get());
      bn_mont_sqr_mulx(r.data(), a->d, n->d, mont->n0[0], num);
      check("mulx sqr", want_sq.get());
      bn_mont_mul_adx(r.data(), a->d, b->d, n->d, mont->n0[0], num);
      check("adx assembly mul", want.get());
      // Sends equal operands through the product kernel rather than the squaring one, and must
      // match the same expected square.
      bn_mont_mul_adx(r.data(), a->d, a->d, n->d, mont->n0[0], num);
      check("adx assembly product of a with itself", want_sq.get());
      bn_mont_sqr_adx(r.data(), a->d, n->d, mont->n0[0], num);
      check("adx assembly sqr", want_sq.get());
    }
    if (num >= 2) {
      bn_mul_mont_nohw(r.data(), a->d, b->d, n->d, mont->n0, num);
      check("nohw", want.get());
      ASSERT_TRUE(bn_mul_mont(r.data(), a->d, b->d, n->d, mont->n0, num));
      check("dispatch mul", want.get());
      // Output aliasing an input.
      std::vector<uint64_t> a_copy(a->d, a->d + num);
      bn_mul_mont(a_copy.data(), a_copy.data(), a_copy.data(), n->d, mont->n0, num);
      BIGNUM view = {a_copy.data(), int(num), int(num), 0, BN_FLAG_BORROWED_WORDS};
      expect_eq_mpz(&view, want_sq.get(), "dispatch sqr in place");
    }
    // The four-way kernels are called for widths that are multiples of four from eight words up,
    // and the squaring ones below for multiples of eight. The third argument of bn_sqr8x_mont
    // picks the MULX form when it is 1.
    if (num >= 8 && num % 4 == 0) {
      bn_mul4x_mont(r.data(), a->d, b->d, n->d, mont->n0, num);
      check("mul4x", want.get());
      if (mulx) {
        bn_mulx4x_mont(r.data(), a->d, b->d, n->d, mont->n0, num);
        check("mulx4x", want.get());
      }
    }
    if (num >= 8 && num % 8 == 0) {
      bn_sqr8x_mont(r.data(), a->d, 0, n->d, mont->n0, num);
      check("sqr8x", want_sq.get());
      if (mulx) {
        bn_sqr8x_mont(r.data(), a->d, 1, n->d, mont->n0, num);
        check("sqrx8x", want_sq.get());
      }
    }
    BnPtr prod(BN_new());
    ASSERT_TRUE(BN_mod_mul_montgomery(prod.get(), a.get(), b.get(), mont.get(), ctx.get()));
    expect_eq_mpz(prod.get(), want.get(), "BN_mod_mul_montgomery");
    // The small-width product writes raw words and is exercised for widths up to nine words.
    if (num <= 9) {
      bn_mod_mul_montgomery_small(r.data(), a->d, b->d, num, mont.get());
      check("small", want.get());
    }
  }
}

// The assembly product against its C++ twin where the carries are at their longest: moduli of all
// ones and of a single high and low bit, operands of zero, one, n - 1 and all-ones words below n.
TEST(BnMont, AssemblyMatchesItsTwinOnEdgeOperands) {
  if (!(CRYPTO_raw_cpu_has(2, 8) && CRYPTO_raw_cpu_has(2, 19))) GTEST_SKIP() << "no BMI2 and ADX";
  CtxPtr ctx(BN_CTX_new());
  Gen gen(17);
  for (size_t num : {4u, 8u, 12u, 16u, 24u, 32u, 48u, 64u}) {
    // The first modulus is 2^(64 * num) - 1. The second starts as zeros and gets its lowest and
    // highest bits set, making 2^(64 * num - 1) + 1. Both are odd, as the Montgomery constants
    // require, and a random odd one is added as the third.
    std::vector<std::vector<uint64_t>> moduli = {std::vector<uint64_t>(num, ~uint64_t{0}),
                                                 std::vector<uint64_t>(num, 0)};
    moduli[1][0] = 1;
    moduli[1][num - 1] = uint64_t{1} << 63;
    BnPtr random = gen.number(num);
    BN_set_bit(random.get(), 0);
    moduli.emplace_back(random->d, random->d + num);
    for (const auto &nw : moduli) {
      // The const_cast is needed because a BIGNUM holds a non-const word pointer. The view is just
      // handed over as a modulus to read.
      BIGNUM nview = {const_cast<uint64_t *>(nw.data()), int(num), int(num), 0, BN_FLAG_BORROWED_WORDS};
      MontPtr mont(BN_MONT_CTX_new_for_modulus(&nview, ctx.get()));
      ASSERT_TRUE(mont);
      std::vector<uint64_t> n_minus_1 = nw, ones(num, ~uint64_t{0}), zero(num, 0), one(num, 0);
      // The modulus is odd, so its lowest word is at least 1 and the subtraction never borrows
      // from the next word.
      n_minus_1[0] -= 1;
      // Making the top word one smaller than that of n keeps the operand below n whatever the
      // lower words are. For the all-ones modulus it ends in a top word of 0xfffffffffffffffe
      // above words of all ones.
      ones[num - 1] = nw[num - 1] - 1;  // all-ones words, still below n
      one[0] = 1;
      const std::vector<uint64_t> *ops[] = {&zero, &one, &n_minus_1, &ones};
      for (const auto *a : ops) {
        for (const auto *b : ops) {
          std::vector<uint64_t> want(num), got(num);
          bn_mont_mul_mulx(want.data(), a->data(), b->data(), nw.data(), mont->n0[0], num);
          bn_mont_mul_adx(got.data(), a->data(), b->data(), nw.data(), mont->n0[0], num);
          ASSERT_EQ(got, want) << "num " << num;
        }
        // The square, against its twin and the product; in place as the windows call it.
        std::vector<uint64_t> want(num), got(num), prod(num);
        bn_mont_sqr_mulx(want.data(), a->data(), nw.data(), mont->n0[0], num);
        bn_mont_mul_adx(prod.data(), a->data(), a->data(), nw.data(), mont->n0[0], num);
        // The squaring kernel reads and writes got, so the operand is copied in first. The
        // separate product of a with itself gives a second route to the same value.
        got = *a;
        bn_mont_sqr_adx(got.data(), got.data(), nw.data(), mont->n0[0], num);
        ASSERT_EQ(got, want) << "square, num " << num;
        ASSERT_EQ(prod, want) << "product, num " << num;
      }
    }
  }
}

// The word-table kernels: gathering, the gathered product and whole windows, both forms.
TEST(BnMont, WordTableKernels) {
  const bool mulx = CRYPTO_raw_cpu_has(2, 3) && CRYPTO_raw_cpu_has(2, 8) && CRYPTO_raw_cpu_has(2, 19);
  CtxPtr ctx(BN_CTX_new());
  Gen gen(13);
  for (size_t num : {2u, 3u, 8u, 9u, 16u, 24u, 32u}) {
    BnPtr n = gen.number(num);
    BN_set_bit(n.get(), 0);
    MontPtr mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    // Five exponent bits select one of 2^5 = 32 entries, so the table holds 32 numbers of num
    // words. bn_scatter5 stores entry k and the gathering kernels read it back by the same index.
    std::vector<uint64_t> table(32 * num);
    std::vector<BnPtr> entries;
    for (size_t k = 0; k < 32; k++) {
      entries.push_back(BnPtr(BN_new()));
      ASSERT_TRUE(BN_rand_range(entries[k].get(), n.get()) && bn_resize_words(entries[k].get(), num));
      bn_scatter5(entries[k]->d, num, table.data(), k);
    }
    BnPtr a(BN_new());
    ASSERT_TRUE(BN_rand_range(a.get(), n.get()) && bn_resize_words(a.get(), num));
    // The first and last table entries and two in between, so an index that is off by one would
    // show at either end.
    for (int power : {0, 1, 17, 31}) {
      std::vector<uint64_t> got(num), want(num);
      bn_gather5(got.data(), num, table.data(), size_t(power));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), entries[size_t(power)]->d));
      // The expected product uses the plain copy of the entry, so the gathered products have to
      // match without the table taking part in the reference.
      bn_mul_mont_nohw(want.data(), a->d, entries[size_t(power)]->d, n->d, mont->n0, num);
      bn_mul_mont_gather5(got.data(), a->d, table.data(), n->d, mont->n0, int(num), power);
      EXPECT_EQ(got, want) << num;
      bn_mul_mont_gather5_nohw(got.data(), a->d, table.data(), n->d, mont->n0, int(num), power);
      EXPECT_EQ(got, want) << num;
      // The whole-window kernels and the four-way gathered products are checked for widths that
      // are multiples of eight, so 2, 3 and 9 words stop here.
      if (num % 8 != 0) continue;
      // a^32 * entry in Montgomery form.
      std::vector<uint64_t> x(a->d, a->d + num);
      // Five squarings raise a to 2^5 = 32. A Montgomery product takes away one factor R, so the
      // result stays in Montgomery form and can be multiplied by the table entry directly.
      for (int i = 0; i < 5; i++) bn_mul_mont_nohw(x.data(), x.data(), x.data(), n->d, mont->n0, num);
      bn_mul_mont_nohw(want.data(), x.data(), entries[size_t(power)]->d, n->d, mont->n0, num);
      bn_power5_nohw(got.data(), a->d, table.data(), n->d, mont->n0, int(num), power);
      EXPECT_EQ(got, want);
      bn_power5(got.data(), a->d, table.data(), n->d, mont->n0, int(num), power);
      EXPECT_EQ(got, want);
      bn_mul4x_mont_gather5(got.data(), a->d, table.data(), n->d, mont->n0, int(num), power);
      // want changes meaning here: from the window result a^32 * entry to the plain product a *
      // entry, which is what the gathered multiplication returns. It is computed once more before
      // the bn_powerx5 check.
      bn_mul_mont_nohw(want.data(), a->d, entries[size_t(power)]->d, n->d, mont->n0, num);
      EXPECT_EQ(got, want);
      if (mulx) {
        bn_mulx4x_mont_gather5(got.data(), a->d, table.data(), n->d, mont->n0, int(num), power);
        EXPECT_EQ(got, want);
        std::vector<uint64_t> y(num);
        bn_powerx5(y.data(), a->d, table.data(), n->d, mont->n0, int(num), power);
        bn_mul_mont_nohw(want.data(), x.data(), entries[size_t(power)]->d, n->d, mont->n0, num);
        EXPECT_EQ(y, want);
      }
    }
  }
}

class BnExp : public ::testing::Test {
 protected:
  CtxPtr ctx{BN_CTX_new()};
};

TEST_F(BnExp, AllEntryPointsAgreeWithGmp) {
  Gen gen(17);
  // Widths chosen to take every table path: one word, 2..7 and 9 (gathers), 8/16/24 (whole windows),
  // 19/20 (stack and heap tables), plus random ones.
  std::vector<size_t> widths = {1, 2, 3, 5, 7, 8, 9, 16, 19, 20, 24, 32};
  // Twelve more widths from 1 to 70 words, which reach moduli wider than the 32 words that end the
  // fixed list.
  for (int i = 0; i < 12; i++) widths.push_back(1 + gen.below(kMaxWords));
  for (size_t num : widths) {
    BnPtr m = gen.number(num);
    BN_set_bit(m.get(), 0);
    MontPtr mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    for (int rep = 0; rep < 2; rep++) {
      BnPtr a(BN_new());
      ASSERT_TRUE(BN_rand_range(a.get(), m.get()));
      // The exponent gets from 0 to num + 1 words, so it may be empty or longer than the modulus.
      BnPtr p = gen.number(gen.below(num + 2), gen.below(2));
      if (rep == 1 && num >= 8) p = gen.number(2);  // a short exponent against a wide modulus
      Mpz ma(a.get()), mp(p.get()), mm(m.get()), want;
      mpz_powm(want.get(), ma.get(), mp.get(), mm.get());
      BnPtr r(BN_new());
      ASSERT_TRUE(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()));
      expect_eq_mpz(r.get(), want.get(), "mod_exp_mont");
      // Without a Montgomery context the function has to build its own from m, and the answer must
      // be the same.
      ASSERT_TRUE(BN_mod_exp_mont(r.get(), a.get(), p.get(), m.get(), ctx.get(), nullptr));
      expect_eq_mpz(r.get(), want.get(), "mod_exp_mont without context");
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx.get(), mont.get()));
      expect_eq_mpz(r.get(), want.get(), "mod_exp_mont_consttime");
      ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), p.get(), m.get(), ctx.get()));
      expect_eq_mpz(r.get(), want.get(), "mod_exp");
      // Two exponentiations and a product.
      BnPtr a2(BN_new());
      ASSERT_TRUE(BN_rand_range(a2.get(), m.get()));
      // The second exponent has at most three words and is drawn apart from the first, so the two
      // are usually of different lengths. The product must still line up the bits of both.
      BnPtr p2 = gen.number(gen.below(4));
      Mpz ma2(a2.get()), mp2(p2.get()), w2;
      mpz_powm(w2.get(), ma2.get(), mp2.get(), mm.get());
      mpz_mul(w2.get(), w2.get(), want.get());
      mpz_fdiv_r(w2.get(), w2.get(), mm.get());
      ASSERT_TRUE(
          BN_mod_exp2_mont(r.get(), a.get(), p.get(), a2.get(), p2.get(), m.get(), ctx.get(), mont.get()));
      expect_eq_mpz(r.get(), w2.get(), "mod_exp2_mont");
      if (num <= SMALL_EXP_MAX_WORDS) {
        // The small form works in Montgomery form.
        BnPtr am(BN_new());
        // The small form takes and returns raw words in Montgomery form, so a is converted and
        // padded to num words first, and the output is converted back before it is compared.
        ASSERT_TRUE(BN_to_montgomery(am.get(), a.get(), mont.get(), ctx.get()) &&
                    bn_resize_words(am.get(), num));
        std::vector<uint64_t> out(num);
        bn_mod_exp_mont_small(out.data(), am->d, num, p->d, size_t(p->width), mont.get());
        BnPtr outbn(BN_new());
        ASSERT_TRUE(bn_set_words(outbn.get(), out.data(), num));
        ASSERT_TRUE(BN_from_montgomery(outbn.get(), outbn.get(), mont.get(), ctx.get()));
        expect_eq_mpz(outbn.get(), want.get(), "mod_exp_mont_small");
      }
    }
  }
  // Even moduli go through the plain path of BN_mod_exp.
  BnPtr a = bn_test::word(3), p = bn_test::word(1000), m = bn_test::hex("100000000000000000000"), r(BN_new());
  Mpz ma(a.get()), mp(p.get()), mm(m.get()), want;
  mpz_powm(want.get(), ma.get(), mp.get(), mm.get());
  ASSERT_TRUE(BN_mod_exp(r.get(), a.get(), p.get(), m.get(), ctx.get()));
  expect_eq_mpz(r.get(), want.get(), "mod_exp even");
}

TEST_F(BnExp, EdgeCases) {
  BnPtr one = bn_test::word(1), seven = bn_test::word(7), zero(BN_new()), two = bn_test::word(2);
  BnPtr six = bn_test::word(6), r(BN_new());
  // Both functions share this signature, so the variable-time and the constant-time form run
  // through the same edge cases and must report the same reasons.
  typedef int (*ExpFn)(BIGNUM *, const BIGNUM *, const BIGNUM *, const BIGNUM *, BN_CTX *,
                       const BN_MONT_CTX *);
  for (ExpFn fn : {&BN_mod_exp_mont, &BN_mod_exp_mont_consttime}) {
    ASSERT_TRUE(fn(r.get(), two.get(), zero.get(), seven.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_one(r.get()));
    // Modulo 1 the only residue is 0, so even 0^0 must give 0 here, although an empty exponent
    // gives 1 for the modulus 7 above.
    ASSERT_TRUE(fn(r.get(), zero.get(), zero.get(), one.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_zero(r.get()));
    ASSERT_TRUE(fn(r.get(), zero.get(), two.get(), one.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_zero(r.get()));
    // 6^2 = 36 = 5 * 7 + 1, so the result is 1. Six is also the largest reduced base for this
    // modulus.
    ASSERT_TRUE(fn(r.get(), six.get(), two.get(), seven.get(), ctx.get(), nullptr));
    EXPECT_TRUE(BN_is_one(r.get()));
    // A negative exponent is accepted rather than refused. 2^3 is 8, which is 1 modulo 7.
    BnPtr negp = bn_test::hex("-3");
    ASSERT_TRUE(fn(r.get(), two.get(), negp.get(), seven.get(), ctx.get(), nullptr));
    EXPECT_EQ(BN_get_word(r.get()), 1u);
    struct Bad {
      const char *a, *m;
      int reason;
    };
    // A base equal to the modulus or below zero is not reduced. The row with -8 fixes the order of
    // the checks: parity is tested before the sign, so it is reported as even and not as negative.
    // Zero counts as even here.
    for (const Bad &b :
         {Bad{"7", "7", BN_R_INPUT_NOT_REDUCED}, Bad{"-1", "7", BN_R_INPUT_NOT_REDUCED},
          Bad{"1", "0", BN_R_CALLED_WITH_EVEN_MODULUS}, Bad{"1", "8", BN_R_CALLED_WITH_EVEN_MODULUS},
          Bad{"1", "-7", BN_R_NEGATIVE_NUMBER}, Bad{"1", "-8", BN_R_CALLED_WITH_EVEN_MODULUS}}) {
      BnPtr a = bn_test::hex(b.a), m = bn_test::hex(b.m);
      ERR_clear_error();
      EXPECT_FALSE(fn(r.get(), a.get(), two.get(), m.get(), ctx.get(), nullptr));
      EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, b.reason)) << b.a << " mod " << b.m;
    }
  }
  // A zero exponent of non-zero width runs the whole computation.
  BnPtr wide_zero(BN_new());
  ASSERT_TRUE(bn_resize_words(wide_zero.get(), 3));
  ASSERT_TRUE(
      BN_mod_exp_mont_consttime(r.get(), two.get(), wide_zero.get(), seven.get(), ctx.get(), nullptr));
  EXPECT_TRUE(BN_is_one(r.get()));
}

// ---- random numbers and primes -------------------------------------------------------------------

TEST(BnRand, LengthsRangesAndRefusals) {
  BnPtr r(BN_new());
  ERR_clear_error();
  // The value 2 is not an accepted choice for the top bits. It is refused even for a length of
  // zero, which the call with valid arguments further down accepts.
  EXPECT_FALSE(BN_rand(r.get(), 0, 2, 0));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  ERR_clear_error();
  EXPECT_FALSE(BN_rand(r.get(), -1, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_BITS_TOO_SMALL));
  ASSERT_TRUE(BN_rand(r.get(), 0, 0, 0));
  EXPECT_EQ(r->width, 0);
  for (int i = 0; i < 20; i++) {
    // With the top two bits and the lowest bit fixed, short lengths leave no choice: two bits give
    // 3 and three bits give 7. At 65 bits the two top bits fall in different words, bit 0 of d[1]
    // and bit 63 of d[0].
    ASSERT_TRUE(BN_rand(r.get(), 2, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
    EXPECT_EQ(BN_get_word(r.get()), 3u);
    ASSERT_TRUE(BN_rand(r.get(), 3, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
    EXPECT_EQ(BN_get_word(r.get()), 7u);
    ASSERT_TRUE(BN_rand(r.get(), 65, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY));
    EXPECT_EQ(r->width, 2);
    EXPECT_EQ(r->d[1], 1u);
    EXPECT_TRUE(r->d[0] >> 63);
    ASSERT_TRUE(BN_rand(r.get(), 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
    EXPECT_TRUE(BN_is_one(r.get()));
  }
  BnPtr one = bn_test::word(1), five = bn_test::word(5), three = bn_test::word(3);
  ERR_clear_error();
  // The lower bound is included and the upper one is not, so from 1 to 1 the range is empty and
  // must fail. From 0 to 1 it holds the single value 0.
  EXPECT_FALSE(BN_rand_range_ex(r.get(), 1, one.get()));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_INVALID_RANGE));
  ASSERT_TRUE(BN_rand_range_ex(r.get(), 0, one.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  // The bound 1000 is stored in three words, and the result takes that width although its value
  // fits in one. This keeps the width from telling anything about the number drawn.
  BnPtr wide = bn_test::word(1000);
  ASSERT_TRUE(bn_resize_words(wide.get(), 3));
  ASSERT_TRUE(BN_rand_range_ex(r.get(), 0, wide.get()));
  EXPECT_EQ(r->width, 3);
  EXPECT_LT(BN_get_word(r.get()), 1000u);
  int uniform;
  ERR_clear_error();
  // The range from 2 to 3 holds one value, yet this function refuses it. The next range, up to but
  // not including 5, must yield 2, 3 or 4.
  EXPECT_FALSE(bn_rand_secret_range(r.get(), &uniform, 2, three.get()));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_INVALID_RANGE));
  for (int i = 0; i < 50; i++) {
    ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, 2, five.get()));
    const uint64_t v = BN_get_word(r.get());
    EXPECT_TRUE(v >= 2 && v <= 4) << v;
  }
}

TEST(BnPrime, TablesMatchTheirGenerator) {
  // The exit status of a pipeline is that of its last command, so cmp decides. A generator that
  // fails and prints nothing also shows up as a difference. The single quotes keep a source path
  // with spaces in one piece.
  const std::string cmd = std::string("python3 '") + TORVO_SOURCE_DIR +
                          "/tools/gen/bn_tables.py' - | cmp -s - '" + TORVO_SOURCE_DIR +
                          "/crypto/crypto/fipsmodule/bn/bn_tables.h'";
  EXPECT_EQ(system(cmd.c_str()), 0) << "regenerate with tools/gen/bn_tables.py";
}

TEST(BnPrime, PrimalityAndGeneration) {
  CtxPtr ctx(BN_CTX_new());
  struct Case {
    const char *n;
    int trial;
    int want;
  };
  // Small numbers need their own answers: 0, 1 and negatives are not prime, and 2 is prime
  // although even. The prime 0x1fe1 is tried with and without trial division, which must not
  // change the verdict.
  for (const Case &c :
       {Case{"0", 1, 0}, Case{"1", 1, 0}, Case{"-7", 1, 0}, Case{"2", 1, 1}, Case{"3", 1, 1}, Case{"4", 1, 0},
        Case{"9", 1, 0}, Case{"e57", 1, 1} /* 3671 */, Case{"1fe1", 1, 1} /* 8161 */, Case{"1fe1", 0, 1},
        Case{"ffffffffffffffc5", 0, 1}, Case{"ffffffffffffffc7", 1, 0}}) {
    BnPtr n = bn_test::hex(c.n);
    int prime = -1;
    ASSERT_TRUE(BN_primality_test(&prime, n.get(), 0, ctx.get(), c.trial, nullptr));
    EXPECT_EQ(prime, c.want) << c.n;
  }
  // Against GMP on random odd numbers, including products of two primes.
  Gen gen(19);
  for (int i = 0; i < 30; i++) {
    BnPtr n = gen.number(1 + gen.below(4));
    BN_set_bit(n.get(), 0);
    Mpz mn(n.get());
    // mpz_probab_prime_p returns 1 for a probable prime and 2 for a certain one, so the result is
    // reduced to 0 or 1 first. Alternate rounds switch trial division on and off.
    const int want = mpz_probab_prime_p(mn.get(), 40) != 0;
    EXPECT_EQ(BN_is_prime_fasttest_ex(n.get(), 0, ctx.get(), int(i & 1), nullptr), want) << mn.str();
  }
  BnPtr p(BN_new());
  ERR_clear_error();
  EXPECT_FALSE(BN_generate_prime_ex(p.get(), 1, 0, nullptr, nullptr, nullptr));
  EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_BITS_TOO_SMALL));
  // With the third argument set, (p - 1) / 2 has to be prime as well. Two bits allow no such
  // number, since 3 would need 1 to be prime. With three bits the answer is 7, whose half is 3.
  EXPECT_FALSE(BN_generate_prime_ex(p.get(), 2, 1, nullptr, nullptr, nullptr));
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 2, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(BN_get_word(p.get()), 3u);
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 3, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(BN_get_word(p.get()), 7u);
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 256, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(BN_num_bits(p.get()), 256u);
  Mpz mp(p.get());
  EXPECT_NE(mpz_probab_prime_p(mp.get(), 40), 0);
  // A fresh callback record reports stop at the first candidate.
  BN_GENCB *cb = BN_GENCB_new();
  EXPECT_FALSE(BN_generate_prime_ex(p.get(), 64, 0, nullptr, nullptr, cb));
  BN_GENCB_free(cb);
  // 2^64 has a whole zero word below its single set bit, so the count must carry on into the next
  // word. Twelve is 1100 in binary and gives 2, whatever its stored width.
  EXPECT_EQ(BN_count_low_zero_bits(bn_test::hex("10000000000000000").get()), 64);
  BnPtr twelve = bn_test::word(12);
  ASSERT_TRUE(bn_resize_words(twelve.get(), 3));
  EXPECT_EQ(BN_count_low_zero_bits(twelve.get()), 2);
}

// A progress callback that counts its calls through user_data, which must point to an int.
// Returning 1 lets the work go on; returning 0 would stop it.
int count_events(int, int, BN_GENCB *cb) {
  ++*static_cast<int *>(cb->user_data);
  return 1;
}

TEST(BnPrime, EnhancedMillerRabinTellsPrimePowersApart) {
  CtxPtr ctx(BN_CTX_new());
  const char *p256 = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
  const char *p224 = "ffffffffffffffffffffffffffffffff000000000000000000000001";
  BnPtr a = bn_test::hex(p256), b = bn_test::hex(p224), product(BN_new()), square(BN_new()), cube(BN_new());
  ASSERT_TRUE(BN_mul(product.get(), a.get(), b.get(), ctx.get()));
  ASSERT_TRUE(BN_sqr(square.get(), b.get(), ctx.get()));
  ASSERT_TRUE(BN_mul(cube.get(), square.get(), b.get(), ctx.get()));
  struct Case {
    const BIGNUM *w;
    PrimalityResult want;
  };
  BnPtr five = bn_test::word(5), twenty_five = bn_test::word(25), fifteen = bn_test::hex("f");
  // The product of two different primes must be told apart from a power of one prime: the square
  // and the cube of the same prime, and 25, get the plain composite verdict.
  for (const Case &c :
       {Case{five.get(), PRIMALITY_PROBABLE_PRIME}, Case{a.get(), PRIMALITY_PROBABLE_PRIME},
        Case{product.get(), PRIMALITY_COMPOSITE_NOT_POWER}, Case{square.get(), PRIMALITY_COMPOSITE},
        Case{cube.get(), PRIMALITY_COMPOSITE}, Case{twenty_five.get(), PRIMALITY_COMPOSITE}}) {
    SCOPED_TRACE(bn_test::str(c.w));
    // The start value -1 matches none of the expected verdicts, so a result that was never written
    // cannot pass.
    PrimalityResult got = PrimalityResult(-1);
    ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&got, c.w, 0, ctx.get(), nullptr));
    EXPECT_EQ(got, c.want);
  }
  // 15 is composite whichever base is drawn; whether a factor shows depends on the base.
  PrimalityResult got;
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&got, fifteen.get(), 0, ctx.get(), nullptr));
  EXPECT_NE(got, PRIMALITY_PROBABLE_PRIME);
  // Every passed round is reported: a number this small takes 34.
  int events = 0;
  BN_GENCB *cb = BN_GENCB_new();
  BN_GENCB_set(cb, count_events, &events);
  // No context is passed in this call, so the test must manage its own temporaries.
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&got, five.get(), 0, nullptr, cb));
  BN_GENCB_free(cb);
  EXPECT_EQ(events, 34);
  // The function has a lower bound and needs odd input: 3 is prime and still refused, while 5 was
  // accepted above. Refused numbers give an error and not a verdict.
  for (const char *bad : {"3", "4", "-5", "0", "1"}) {
    ERR_clear_error();
    EXPECT_FALSE(
        BN_enhanced_miller_rabin_primality_test(&got, bn_test::hex(bad).get(), 0, ctx.get(), nullptr))
        << bad;
    EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_INVALID_INPUT)) << bad;
  }
}

// The AVX2 1024-bit exponentiation, called directly (the dispatcher takes it only without the
// MULX word-table path), against GMP, with the storage area on both sides of a page boundary.
TEST(BnRsaz, Avx2ExponentiationMatchesGmp) {
  if (!CRYPTO_raw_cpu_has(2, 5)) GTEST_SKIP() << "no AVX2";
  CtxPtr ctx(BN_CTX_new());
  Gen gen(1024);
  // The largest offset used below is 3776, and 3776 + 5568 = 9344 bytes fit within the three pages
  // of 12288 bytes.
  alignas(4096) static uint8_t pages[3 * 4096];
  for (int round = 0; round < 4; round++) {
    BnPtr m = gen.number(16);
    // Setting the highest bit makes the modulus exactly 1024 bits long, and setting the lowest
    // makes it odd.
    m->d[15] |= uint64_t{1} << 63;
    m->d[0] |= 1;
    MontPtr mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    ASSERT_TRUE(mont);
    Mpz mm(m.get());
    std::vector<std::pair<BnPtr, BnPtr>> cases;
    // Reads 16 words from the vector, so a shorter one has to be resized before it is passed in.
    auto words16 = [](std::vector<uint64_t> w) {
      BnPtr b(BN_new());
      EXPECT_TRUE(bn_set_words(b.get(), w.data(), 16));
      return b;
    };
    BnPtr m_minus_1(BN_dup(m.get()));
    BN_sub_word(m_minus_1.get(), 1);
    std::vector<uint64_t> m1(m_minus_1->d, m_minus_1->d + 16), ex(16), top_ones(16, 0), low_ones(16, 0);
    for (auto &w : ex) w = gen.next();
    // Sets the five highest bits of the exponent, and the line below the four lowest, so the first
    // and last exponent bits are each exercised with zeros everywhere else.
    top_ones[15] = uint64_t{0x1f} << 59;
    low_ones[0] = 0xf;
    const std::vector<std::vector<uint64_t>> exps = {
        std::vector<uint64_t>(16, 0),           {1}, {2}, ex, top_ones, low_ones,
        std::vector<uint64_t>(16, ~uint64_t{0})};
    // Fifteen words are always below a modulus whose sixteenth word has its top bit set, so the
    // base is reduced without a division. It is then padded with zeros to the 16 words the kernel
    // reads.
    BnPtr base = gen.number(15);
    std::vector<uint64_t> bw(16, 0);
    for (int i = 0; i < base->width; i++) bw[i] = base->d[i];
    const std::vector<std::vector<uint64_t>> bases = {std::vector<uint64_t>(16, 0), {1}, m1, bw};
    for (size_t bi = 0; bi < bases.size(); bi++) {
      for (size_t ei = 0; ei < exps.size(); ei++) {
        std::vector<uint64_t> b16 = bases[bi], e16 = exps[ei];
        b16.resize(16);
        e16.resize(16);
        Mpz mb(words16(b16).get()), me(words16(e16).get()), want;
        mpz_powm(want.get(), mb.get(), me.get(), mm.get());
        // Page offsets 0, 3712 (first layout, last fit) and 3776 (second layout).
        const size_t offsets[] = {0, 3712, 3776};
        // Adding the round to both indices moves a given pair of base and exponent to another
        // offset in the next round, so in four rounds it meets all three layouts.
        uint8_t *storage = pages + offsets[(bi + ei + round) % 3];
        uint64_t out[16];
        std::vector<uint64_t> rr(16, 0);
        std::copy(mont->RR.d, mont->RR.d + mont->RR.width, rr.begin());
        RSAZ_1024_mod_exp_avx2(out, b16.data(), e16.data(), m->d, rr.data(), mont->n0[0], storage);
        BnPtr got(BN_new());
        ASSERT_TRUE(bn_set_words(got.get(), out, 16));
        EXPECT_EQ(Mpz(got.get()).str(), want.str()) << "base " << bi << " exponent " << ei;
        // The storage held secret intermediate values and table entries, so the routine has to
        // leave its 5568 bytes zeroed.
        EXPECT_TRUE(std::all_of(storage, storage + 5568, [](uint8_t v) { return v == 0; }));
      }
    }
  }
}

// ---- dual exponentiation and its radix 2^52 form -------------------------------------------------

namespace x2 {

// A number of exactly `bits` significant bits (odd when asked) stored in `width` words.
BnPtr shaped(Gen &gen, unsigned bits, size_t width, bool odd) {
  // Masks a random number to the wanted length and then sets its highest bit, so the length is
  // exact and not just an upper bound. The width must be large enough for those bits, since the
  // final resize may add zero words but cannot drop used ones.
  BnPtr b = gen.number((bits + 63) / 64);
  BN_mask_bits(b.get(), int(bits));
  EXPECT_TRUE(BN_set_bit(b.get(), int(bits) - 1));
  if (odd) {
    EXPECT_TRUE(BN_set_bit(b.get(), 0));
  }
  EXPECT_TRUE(bn_resize_words(b.get(), width));
  return b;
}

// A value below m, stored in `width` words.
BnPtr below(const BIGNUM *m, size_t width) {
  BnPtr b(BN_new());
  EXPECT_TRUE(BN_rand_range(b.get(), m));
  EXPECT_TRUE(bn_resize_words(b.get(), width));
  return b;
}

// A small value in wide storage. It lets a test choose the width on its own, which is what the
// eligibility check looks at for bases and exponents.
BnPtr widened(uint64_t w, size_t width) {
  BnPtr b = bn_test::word(w);
  EXPECT_TRUE(bn_resize_words(b.get(), width));
  return b;
}

std::string powm(const BIGNUM *a, const BIGNUM *p, const BIGNUM *m) {
  Mpz ma(a), mp(p), mm(m), want;
  mpz_powm(want.get(), ma.get(), mp.get(), mm.get());
  return want.str();
}

}  // namespace x2

TEST(BnRsaz, Words52ConversionsAgreeWithGmpAndRoundTrip) {
  Gen gen(52);
  // out_len is the digit count the caller provides and may exceed what the number needs: 1536 bits
  // take 30 digits of 52 bits, so 32 leaves two that must be filled with zeros.
  struct Size {
    size_t bits, out_len;
  };
  // The route's three sizes (1536 bits with its two digits of padding), then sizes whose last byte
  // or digit is partly used.
  const Size sizes[] = {{1024, 20}, {1536, 32}, {2048, 40}, {1, 1},    {51, 1},
                        {52, 2},    {53, 2},    {100, 3},   {1000, 21}};
  constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;
  for (const Size &sz : sizes) {
    const size_t words = (sz.bits + 63) / 64, digits = (sz.bits + 51) / 52, bytes = (sz.bits + 7) / 8;
    std::vector<std::vector<uint64_t>> values;
    values.emplace_back(words, 0);
    values.emplace_back(words, 0)[0] = 1;
    values.emplace_back(words, ~uint64_t{0});
    // The reference points into the outer vector and may dangle after the next emplace_back, so
    // the value is finished before another one is added.
    auto &top = values.emplace_back(words, 0);
    top[(sz.bits - 1) / 64] = uint64_t{1} << ((sz.bits - 1) % 64);
    auto &edges = values.emplace_back(words, 0);  // the lowest and highest bit of every digit
    for (size_t b = 0; b < sz.bits; b++) {
      if (b % 52 == 0 || b % 52 == 51) edges[b / 64] |= uint64_t{1} << (b % 64);
    }
    for (int i = 0; i < 3; i++) {
      auto &v = values.emplace_back(words);
      for (auto &w : v) w = gen.word();
    }
    for (const auto &value : values) {
      // A word past the number's own, which neither conversion may read or write.
      std::vector<uint64_t> in = value;
      in.push_back(~uint64_t{0});
      Mpz x;
      mpz_import(x.get(), words, -1, 8, 0, 0, value.data());
      // The conversion reads whole bytes, not single bits. For a size of 1 bit and a word of all
      // ones, the first digit is therefore 0xff and not 1. Bits beyond the last byte are dropped
      // from the expected value.
      mpz_fdiv_r_2exp(x.get(), x.get(), 8 * bytes);
      std::vector<uint64_t> d(sz.out_len + 1, 0x5a5a5a5a5a5a5a5a);
      to_words52(d.data(), sz.out_len, in.data(), sz.bits);
      for (size_t j = 0; j < sz.out_len; j++) {
        Mpz want;
        mpz_fdiv_q_2exp(want.get(), x.get(), 52 * j);
        // Digit j is bits 52 * j to 52 * j + 51 of the number. Digits past the last needed one are
        // padding and must be written as zero over the 0x5a filler.
        const uint64_t digit = j < digits ? mpz_get_ui(want.get()) & kMask52 : 0;
        EXPECT_EQ(d[j], digit) << sz.bits << " bits, digit " << j;
      }
      EXPECT_EQ(d[sz.out_len], 0x5a5a5a5a5a5a5a5au) << sz.bits;
      std::vector<uint64_t> back(words + 1, 0x5a5a5a5a5a5a5a5a);
      from_words52(back.data(), sz.bits, d.data());
      EXPECT_EQ(back[words], 0x5a5a5a5a5a5a5a5au) << sz.bits;
      back.resize(words);
      // What comes back is the number as far as its digits and its bytes both reach.
      Mpz got, want;
      mpz_import(got.get(), words, -1, 8, 0, 0, back.data());
      // The smaller limit wins. For 51 bits there is one digit of 52 bits but seven bytes of 56,
      // so 52 bits survive; for 1 bit the single byte limits the result to 8 bits.
      mpz_fdiv_r_2exp(want.get(), x.get(), std::min(52 * digits, 8 * bytes));
      EXPECT_EQ(got.str(), want.str()) << sz.bits << " bits";
    }
  }
  // 2^1023 is bit 35 of digit 19.
  std::vector<uint64_t> in(16, 0), d(20, 1), back(16, 1);
  in[15] = uint64_t{1} << 63;
  to_words52(d.data(), 20, in.data(), 1024);
  for (size_t j = 0; j < 19; j++) EXPECT_EQ(d[j], 0u) << j;
  EXPECT_EQ(d[19], uint64_t{1} << 35);
  from_words52(back.data(), 1024, d.data());
  EXPECT_EQ(back, in);
}

TEST(BnRsazDeathTest, Words52RefusesAShortOutput) {
  // The threadsafe style starts the test program again for each death test instead of continuing
  // in a plain fork, which matters when the process may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint64_t> in(16, 1), d(20);
  // 1024 bits need 20 digits, so 19 is one too few and must stop the process before anything is
  // written past the end.
  EXPECT_DEATH(to_words52(d.data(), 19, in.data(), 1024), "out_len");
  EXPECT_DEATH(to_words52(nullptr, 20, in.data(), 1024), "out != nullptr");
  EXPECT_DEATH(from_words52(d.data(), 1024, nullptr), "in != nullptr");
}

TEST(BnExpX2, KernelEligibility) {
  Gen gen(2);
  constexpr uint32_t kIfma = bn_test::IfmaCapsScope::kBits;
  struct Case {
    const char *what;
    uint32_t word2;
    size_t wa1, wp1, wa2, wp2;
    unsigned bits1, bits2;
    bool want;
  };
  std::vector<Case> cases = {
      {"1024-bit moduli", kIfma, 16, 16, 16, 16, 1024, 1024, true},
      {"1536-bit moduli", kIfma, 24, 24, 24, 24, 1536, 1536, true},
      {"2048-bit moduli", kIfma | 0x20, 32, 32, 32, 32, 2048, 2048, true},
      {"1023-bit m1", kIfma, 16, 16, 16, 16, 1023, 1024, false},
      {"1025-bit m2", kIfma, 16, 16, 16, 16, 1024, 1025, false},
      {"a2 wider than a1", kIfma, 16, 16, 24, 16, 1024, 1024, false},
      {"p1 narrower", kIfma, 16, 15, 16, 16, 1024, 1024, false},
      {"p2 wider", kIfma, 16, 16, 16, 17, 1024, 1024, false},
      {"1280-bit moduli", kIfma, 20, 20, 20, 20, 1280, 1280, false},
      {"512-bit moduli", kIfma, 8, 8, 8, 8, 512, 512, false},
      {"4096-bit moduli", kIfma, 64, 64, 64, 64, 4096, 4096, false},
  };
  // Removes one required bit at a time from an otherwise eligible case, which shows that none of
  // the five can be left out.
  for (int bit : {16, 17, 21, 30, 31}) {
    cases.push_back({"one capability bit missing", kIfma & ~(1u << bit), 16, 16, 16, 16, 1024, 1024, false});
  }
  for (const Case &c : cases) {
    // The modulus gets just the words its length needs. 1023 bits still take 16 words, so that
    // case fails on its bit length and not on its width.
    BnPtr m1 = x2::shaped(gen, c.bits1, (c.bits1 + 63) / 64, true);
    BnPtr m2 = x2::shaped(gen, c.bits2, (c.bits2 + 63) / 64, true);
    BnPtr a1 = x2::widened(3, c.wa1), p1 = x2::widened(5, c.wp1), a2 = x2::widened(7, c.wa2),
          p2 = x2::widened(9, c.wp2);
    // The other capability words are all ones, so the answer can depend on the third word and the
    // operand shapes alone.
    const uint32_t cap[4] = {~0u, ~0u, c.word2, ~0u};
    EXPECT_EQ(bn_mod_exp_x2_kernel_eligible(cap, a1.get(), p1.get(), m1.get(), a2.get(), p2.get(), m2.get()),
              c.want ? 1 : 0)
        << c.what;
  }
  // The start-up probe clears AVX-512F, so the vector in use never allows the route.
  BnPtr m = x2::shaped(gen, 1024, 16, true), a = x2::widened(3, 16);
  EXPECT_EQ(
      bn_mod_exp_x2_kernel_eligible(OPENSSL_ia32cap_P, a.get(), a.get(), m.get(), a.get(), a.get(), m.get()),
      0);
}

TEST_F(BnExp, DualKernelPathChecksInOrderBeforeAnyWork) {
  Gen gen(1040);
  BnPtr m1 = x2::shaped(gen, 1024, 16, true), m2 = x2::shaped(gen, 1024, 16, true);
  MontPtr mont1(BN_MONT_CTX_new_for_modulus(m1.get(), ctx.get())),
      mont2(BN_MONT_CTX_new_for_modulus(m2.get(), ctx.get()));
  BnPtr a1 = x2::below(m1.get(), 16), a2 = x2::below(m2.get(), 16);
  BnPtr p1 = gen.number(16), p2 = gen.number(16);
  ASSERT_EQ(p1->width, 16);
  ASSERT_EQ(p2->width, 16);
  // Makes the capability vector report the bits the route needs, so that the eligibility check
  // below, which reads the live vector, can succeed.
  bn_test::IfmaCapsScope caps;

  // Values with leading zero words still come back 16 words wide: 1^p1 and a2^0.
  BnPtr one = x2::widened(1, 16), zero = x2::widened(0, 16), r1(BN_new()), r2(BN_new());
  // Confirms that these operands take the kernel route. Without this, the calls below could pass
  // by way of the fallback and prove nothing about the kernel.
  ASSERT_TRUE(bn_mod_exp_x2_kernel_eligible(OPENSSL_ia32cap_P, a1.get(), p1.get(), m1.get(), a2.get(),
                                            p2.get(), m2.get()));
  ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r1.get(), a1.get(), p1.get(), m1.get(), mont1.get(), r2.get(),
                                           a2.get(), p2.get(), m2.get(), mont2.get(), ctx.get()));
  EXPECT_EQ(bn_test::str(r1.get()), x2::powm(a1.get(), p1.get(), m1.get()));
  EXPECT_EQ(bn_test::str(r2.get()), x2::powm(a2.get(), p2.get(), m2.get()));
  ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r1.get(), one.get(), p1.get(), m1.get(), mont1.get(), r2.get(),
                                           a2.get(), zero.get(), m2.get(), mont2.get(), ctx.get()));
  EXPECT_TRUE(BN_is_one(r1.get()));
  EXPECT_TRUE(BN_is_one(r2.get()));
  EXPECT_EQ(r1->width, 16);
  EXPECT_EQ(r2->width, 16);
  EXPECT_EQ(r1->neg | r2->neg, 0);

  // Each case breaks some operands; the first failing check of the order (even moduli, negative
  // moduli, bases out of range) names the error, and nothing is computed.
  auto copy = [](const BnPtr &b) { return BnPtr(BN_dup(b.get())); };
  // Clearing bit 0 leaves the length and width alone, and so does changing the sign below. The
  // broken operands therefore remain eligible and reach the checks inside the route.
  auto even = [&](const BnPtr &m) {
    BnPtr e = copy(m);
    BN_clear_bit(e.get(), 0);
    return e;
  };
  auto negative = [&](const BnPtr &b) {
    BnPtr n = copy(b);
    BN_set_negative(n.get(), 1);
    return n;
  };
  struct Case {
    const char *what;
    BnPtr a1, m1, a2, m2;
    int reason;
  };
  // Cases with two faults fix the order. A negative m1 with an even m2 reports the even modulus,
  // although m1 comes first, so parity is checked for both moduli before any sign, and signs
  // before the bases.
  Case cases[] = {
      {"m2 even", copy(a1), copy(m1), copy(a2), even(m2), BN_R_CALLED_WITH_EVEN_MODULUS},
      {"m1 even, a2 not reduced", copy(a1), even(m1), copy(m2), copy(m2), BN_R_CALLED_WITH_EVEN_MODULUS},
      {"m1 negative, m2 even", copy(a1), negative(m1), copy(a2), even(m2), BN_R_CALLED_WITH_EVEN_MODULUS},
      {"m1 negative", copy(a1), negative(m1), copy(a2), copy(m2), BN_R_NEGATIVE_NUMBER},
      {"m2 negative, a1 not reduced", copy(m1), copy(m1), copy(a2), negative(m2), BN_R_NEGATIVE_NUMBER},
      {"a1 equal to m1", copy(m1), copy(m1), copy(a2), copy(m2), BN_R_INPUT_NOT_REDUCED},
      {"a2 negative", copy(a1), copy(m1), negative(a2), copy(m2), BN_R_INPUT_NOT_REDUCED},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(bn_mod_exp_x2_kernel_eligible(OPENSSL_ia32cap_P, c.a1.get(), p1.get(), c.m1.get(), c.a2.get(),
                                              p2.get(), c.m2.get()))
        << c.what;
    // The value 5 is a marker: if it is still there after the failure, the refusal came before
    // either result was touched.
    BN_set_word(r1.get(), 5);
    BN_set_word(r2.get(), 5);
    ERR_clear_error();
    EXPECT_FALSE(BN_mod_exp_mont_consttime_x2(r1.get(), c.a1.get(), p1.get(), c.m1.get(), mont1.get(),
                                              r2.get(), c.a2.get(), p2.get(), c.m2.get(), mont2.get(),
                                              ctx.get()))
        << c.what;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), c.reason) << c.what;
    // The oldest and the newest queued error are the same, so the checks stop at the first failure
    // and do not collect further ones.
    EXPECT_EQ(ERR_peek_error(), ERR_peek_last_error()) << c.what << ": one error only";
    EXPECT_EQ(BN_get_word(r1.get()), 5u) << c.what;
    EXPECT_EQ(BN_get_word(r2.get()), 5u) << c.what;
  }
  // A missing Montgomery context fails without an error.
  ERR_clear_error();
  EXPECT_FALSE(BN_mod_exp_mont_consttime_x2(r1.get(), a1.get(), p1.get(), m1.get(), mont1.get(), r2.get(),
                                            a2.get(), p2.get(), m2.get(), nullptr, ctx.get()));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(BnExp, DualFallbackRunsBothHalves) {
  Gen gen(1023);
  // Off the route (a 1023-bit m1 here, with the route's bits set, and any shape under the probed
  // vector): a first half that fails leaves the second computed.
  for (bool ifma : {false, true}) {
    // The optional lets the capability override exist in one round and be absent in the other. It
    // ends with the loop body, before the next round starts.
    std::optional<bn_test::IfmaCapsScope> caps;
    if (ifma) caps.emplace();
    BnPtr m1 = x2::shaped(gen, ifma ? 1023 : 1024, 16, true), m2 = x2::shaped(gen, 1024, 16, true);
    // bad_a1 equals m1 and so is not reduced, which makes the first half fail. The null contexts
    // passed below are accepted on this path, while the kernel route fails without one.
    BnPtr a2 = x2::below(m2.get(), 16), p = gen.number(16), bad_a1(BN_dup(m1.get()));
    BnPtr r1(BN_new()), r2(BN_new());
    ERR_clear_error();
    EXPECT_FALSE(BN_mod_exp_mont_consttime_x2(r1.get(), bad_a1.get(), p.get(), m1.get(), nullptr, r2.get(),
                                              a2.get(), p.get(), m2.get(), nullptr, ctx.get()));
    EXPECT_TRUE(bn_test::has_error(ERR_LIB_BN, BN_R_INPUT_NOT_REDUCED));
    EXPECT_EQ(bn_test::str(r2.get()), x2::powm(a2.get(), p.get(), m2.get())) << ifma;
    // And both errors are reported when both halves fail.
    BnPtr even_m2(BN_dup(m2.get()));
    BN_clear_bit(even_m2.get(), 0);
    ERR_clear_error();
    EXPECT_FALSE(BN_mod_exp_mont_consttime_x2(r1.get(), bad_a1.get(), p.get(), m1.get(), nullptr, r2.get(),
                                              a2.get(), p.get(), even_m2.get(), nullptr, ctx.get()));
    // The oldest error comes from the first half and the newest from the second, so the halves run
    // in order and the failure of one does not stop the other.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), BN_R_INPUT_NOT_REDUCED);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_CALLED_WITH_EVEN_MODULUS);
  }
}

}  // namespace
