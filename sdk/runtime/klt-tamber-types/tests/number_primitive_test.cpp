/*
 * Checks how numbers move between types and text: narrowing a Number to i32 or widening it to f64,
 * writing integers, booleans and floats with Encoder, parsing i32 text strictly, and printing
 * floats without an exponent. The inputs sit on type limits and on the points where the float
 * layout changes. Failures are compared by exact message, source error or debug text, so rewording
 * an error breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "klt_tamber_types/number.h"
#include "klt_tamber_types/primitive.h"

using klt_tamber_types::Number;
using klt_tamber_types::primitive::Encoder;
using klt_tamber_types::primitive::parse_tamber_primitive;

TEST(Number, ToI32Boundaries) {
  EXPECT_EQ(*Number::pos_int(2147483647).to_i32(), 2147483647);
  EXPECT_EQ(*Number::neg_int(-2147483648LL).to_i32(), -2147483648LL);
  EXPECT_EQ(*Number::float_(7.0).to_i32(), 7);
  // Negative zero counts as the integer 0, so the check for a lossless conversion must not compare
  // sign bits.
  EXPECT_EQ(*Number::float_(-0.0).to_i32(), 0);

  // Each value lies one step outside the i32 range. An integer failure carries a range error as
  // its source, unlike the float failures below, which have none.
  for (const Number& n : {Number::pos_int(2147483648ULL), Number::neg_int(-2147483649LL)}) {
    auto e = n.to_i32();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), "integer too large");
    ASSERT_NE(e.error().source(), nullptr);
    EXPECT_EQ(e.error().source()->display(), "out of range integral type conversion attempted");
  }
  struct Lossy {
    double v;
    std::string text;
  };
  // 7.25 fails for its fraction, while 2147483648.0 is whole but one above the i32 maximum; both
  // give the same kind of message. The number is written without an exponent, so 1e300 becomes a 1
  // followed by 300 zeros.
  for (const Lossy& c :
       {Lossy{7.25, "cannot convert floating point number 7.25 into an integer"},
        Lossy{2147483648.0, "cannot convert floating point number 2147483648 into an integer"},
        Lossy{3000000000.0, "cannot convert floating point number 3000000000 into an integer"},
        Lossy{1e300,
              "cannot convert floating point number 1" + std::string(300, '0') + " into an integer"}}) {
    auto e = Number::float_(c.v).to_i32();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), c.text);
    EXPECT_EQ(e.error().source(), nullptr);
  }
  EXPECT_FALSE(Number::float_(std::nan("")).to_i32());
  EXPECT_EQ(base::debug(Number::float_(7.25).to_i32().error()),
            "TryFromNumberError { kind: FloatToIntegerLossyConversion(7.25) }");
  EXPECT_EQ(base::debug(Number::pos_int(1ULL << 40).to_i32().error()),
            "TryFromNumberError { kind: OutsideIntegerRange(TryFromIntError(())) }");
}

TEST(Number, RoundsIntegersToNearestFloat) {
  // The largest uint64_t, 2^64 - 1, has no exact double, so the result is the nearest one, 2^64,
  // and not a failure.
  EXPECT_EQ(Number::pos_int(std::numeric_limits<uint64_t>::max()).to_f64(), 18446744073709551616.0);
  EXPECT_EQ(Number::neg_int(-5).to_f64(), -5.0);
  EXPECT_EQ(base::debug(Number::neg_int(-5)), "NegInt(-5)");
}

TEST(Encoder, Integers) {
  EXPECT_EQ(Encoder(int8_t{-128}).encode(), "-128");
  EXPECT_EQ(Encoder(std::numeric_limits<int64_t>::min()).encode(), "-9223372036854775808");
  EXPECT_EQ(Encoder(std::numeric_limits<uint64_t>::max()).encode(), "18446744073709551615");
  EXPECT_EQ(Encoder(true).encode(), "true");
  // Encoding the same Encoder again must give the same text, neither consumed nor appended to.
  Encoder twice(int32_t{42});
  EXPECT_EQ(twice.encode(), "42");
  EXPECT_EQ(twice.encode(), "42");
}

TEST(Encoder, FloatLayouts) {
  struct Case {
    double v;
    const char* text;
  };
  // The cases pin where the layout switches: 1e15 and 1e-5 are still written out, 1e16 and 1e-6
  // use an exponent. Whole numbers written out keep a ".0", while the exponent form has none, as
  // in "1e16".
  for (const Case& c :
       {Case{0.1, "0.1"}, Case{1.0, "1.0"}, Case{100.0, "100.0"}, Case{12.34, "12.34"},
        Case{1e15, "1000000000000000.0"}, Case{1e16, "1e16"},
        Case{123456789012345680.0, "1.2345678901234568e17"}, Case{0.001234, "0.001234"},
        Case{1e-5, "0.00001"}, Case{1e-6, "1e-6"}, Case{1.5e300, "1.5e300"}, Case{-2.5, "-2.5"},
        Case{0.0, "0.0"}, Case{-0.0, "-0.0"}, Case{std::nan(""), "NaN"}, Case{INFINITY, "Infinity"},
        Case{-INFINITY, "-Infinity"}, Case{1e13, "10000000000000.0"}, Case{5e-324, "5e-324"}}) {
    EXPECT_EQ(Encoder(c.v).encode(), c.text) << c.text;
  }
  // Floats switch earlier than doubles: 1e13f already takes an exponent, although the double 1e13
  // above is written out.
  EXPECT_EQ(Encoder(1e13f).encode(), "1e13");
  EXPECT_EQ(Encoder(1e12f).encode(), "1000000000000.0");
  // The digits must be the shortest for a float; widened to double first, 0.1f would show extra
  // digits such as 0.10000000149.
  EXPECT_EQ(Encoder(0.1f).encode(), "0.1");
  EXPECT_EQ(Encoder(-0.0f).encode(), "-0.0");
}

TEST(ParsePrimitive, I32) {
  EXPECT_EQ(*parse_tamber_primitive<int32_t>("+42"), 42);
  EXPECT_EQ(*parse_tamber_primitive<int32_t>("-0"), 0);
  EXPECT_EQ(*parse_tamber_primitive<int32_t>("-2147483648"), -2147483648LL);
  EXPECT_EQ(*parse_tamber_primitive<int32_t>("2147483647"), 2147483647);
  // One past each limit, spaces on either side, no digits, a doubled sign, a trailing letter, and
  // a number too large even for 64 bits.
  for (const char* bad :
       {"2147483648", "-2147483649", " 42", "42 ", "", "+", "-", "+-1", "4a", "99999999999999999999"}) {
    auto r = parse_tamber_primitive<int32_t>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().type_name(), "i32");
  }
}

TEST(FloatPlain, ShortestDigitsWithoutExponent) {
  using klt_tamber_types::primitive::float_plain;
  EXPECT_EQ(float_plain(7.25), "7.25");
  // Unlike Encoder, which writes 1.0 as "1.0", this form adds no ".0" to a whole number.
  EXPECT_EQ(float_plain(2147483648.0), "2147483648");
  EXPECT_EQ(float_plain(-0.001), "-0.001");
  EXPECT_EQ(float_plain(1e-7), "0.0000001");
  EXPECT_EQ(float_plain(0.1), "0.1");
}
