/*
 * Tests the pull tokenizer, the typed expectation helpers built on its tokens, and skip_inner.
 * Most checks feed a short JSON text to a fresh iterator and compare the token's debug form or the
 * error's display text, so exact wording and byte offsets are part of what is pinned down. The
 * helpers take the result of next() directly, which may be a token, a stream error or the end of
 * input, and the tests cover all three.
 */
#include "klt_tamber_json/deserialize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace klt_tamber_json::deserialize;
using namespace klt_tamber_json::deserialize::token;
using klt_tamber_types::Number;
using klt_tamber_types::date_time::TimestampFormat;

namespace {
// Every token's Debug form, then the error's display text if one ends the stream.
std::vector<std::string> tokens(std::string_view input) {
  JsonTokenIterator it(input);
  std::vector<std::string> out;
  while (auto item = it.next()) {
    if (!*item) {
      out.push_back(item->error().display());
      // The first error ends the document.
      EXPECT_FALSE(it.next().has_value());
      break;
    }
    out.push_back(base::debug(**item));
  }
  return out;
}

// Needs input that yields at least one token or error: blank text gives an empty vector, and
// back() on that is undefined.
std::string last(std::string_view input) { return tokens(input).back(); }

// These lists appear in the error texts in exactly this order, so a reordering in the tokenizer
// breaks the cases below.
const std::string VALUE_SET = "'{', '[', '\"', 'null', 'true', 'false', <number>";
const std::string DELIMITERS = "<whitespace>, '}', ']', ','";

Number number_of(std::string_view input) {
  JsonTokenIterator it(input);
  auto item = it.next();
  EXPECT_TRUE(item && *item) << input;
  return (*item)->number;
}

// Reads a single token, yet the character right after it still counts: "truex" fails here because
// a literal must be followed by a delimiter.
TokenItem first(std::string_view input) { return JsonTokenIterator(input).next(); }
}  // namespace

TEST(JsonTokenIterator, Structure) {
  EXPECT_TRUE(tokens("").empty());
  EXPECT_TRUE(tokens(" \t\r\n").empty());
  EXPECT_EQ(tokens("[ ]"),
            (std::vector<std::string>{"StartArray { offset: Offset(0) }", "EndArray { offset: Offset(2) }"}));
  // Offsets are byte positions of a token's first character, so the key "a" is at 2, its opening
  // quote. The string stays raw, with its backslash, and the debug form escapes it once more: x\"y
  // prints as x\\\"y.
  EXPECT_EQ(
      tokens(R"({ "a" : [true, null, "x\"y"], "b":-1 })"),
      (std::vector<std::string>{
          "StartObject { offset: Offset(0) }", R"(ObjectKey { offset: Offset(2), key: EscapedStr("a") })",
          "StartArray { offset: Offset(8) }", "ValueBool { offset: Offset(9), value: true }",
          "ValueNull { offset: Offset(15) }",
          R"(ValueString { offset: Offset(21), value: EscapedStr("x\\\"y") })",
          "EndArray { offset: Offset(27) }", R"(ObjectKey { offset: Offset(30), key: EscapedStr("b") })",
          "ValueNumber { offset: Offset(34), value: NegInt(-1) }", "EndObject { offset: Offset(37) }"}));
  // Values follow one another at the top level; an unclosed container just ends.
  EXPECT_EQ(tokens("1 2").size(), 2u);
  // No separator is needed between top-level values; each pair of braces gives a start and an end
  // token.
  EXPECT_EQ(tokens("{}{}").size(), 4u);
  // The input ends right after the number, which gives two tokens and no error. With a trailing
  // space, as in "[1 " below, the end is reported as an error instead.
  EXPECT_EQ(tokens("[1").size(), 2u);
}

TEST(JsonTokenIterator, ErrorOffsetsAndTexts) {
  struct Case {
    const char* input;
    std::string error;
  };
  // The offset depends on the kind of failure. A wrong character is reported where it stands
  // ("truex" at 4), a misspelt literal where the literal began ("trux" at 0), and a cut-off one
  // where the input ended ("tru" at 3). Invalid UTF-8 inside a string is reported at the closing
  // quote, so the three bytes ED A0 80, an encoded surrogate, give offset 4. Outside strings a
  // stray byte is shown as the code point of the same value: C3 prints as U+00C3, which is C3 83
  // in UTF-8.
  for (const Case& c : {
           Case{"[1,]", "Error at offset 3: unexpected token ']'. Expected one of " + VALUE_SET},
           Case{R"({"a":1,})", "Error at offset 7: unexpected token '}'. Expected one of '\"'"},
           Case{R"({"a" 1})", "Error at offset 5: unexpected token '1'. Expected one of ':'"},
           Case{"[1 2]", "Error at offset 3: unexpected token '2'. Expected one of ']', ','"},
           Case{R"({"a":1 "b")", "Error at offset 7: unexpected token '\"'. Expected one of '}', ','"},
           Case{"truex", "Error at offset 4: unexpected token 'x'. Expected one of " + DELIMITERS},
           Case{"tru", "Error at offset 3: unexpected end of stream"},
           Case{"trux", "Error at offset 0: expected literal: true"},
           Case{"[nul1]", "Error at offset 1: expected literal: null"},
           Case{"[1 ", "Error at offset 3: unexpected end of stream"},
           Case{R"({"a)", "Error at offset 3: unexpected end of stream"},
           Case{R"({"a":)", "Error at offset 5: unexpected end of stream"},
           Case{R"(["a\)", "Error at offset 4: unexpected end of stream"},
           Case{"]", "Error at offset 0: unexpected token ']'. Expected one of " + VALUE_SET},
           Case{"\xC3", "Error at offset 0: unexpected token '\xC3\x83'. Expected one of " + VALUE_SET},
           Case{"\"a\nb\"", "Error at offset 2: encountered unescaped control character in string: 0xA"},
           Case{"\"\x1F\"", "Error at offset 1: encountered unescaped control character in string: 0x1F"},
           Case{"[\"\xC3\"]", "Error at offset 3: invalid UTF-8 codepoint in JSON stream"},
           Case{"\"\\\xC3\"", "Error at offset 3: invalid UTF-8 codepoint in JSON stream"},
           Case{"\"\xED\xA0\x80\"", "Error at offset 4: invalid UTF-8 codepoint in JSON stream"},
           Case{"1-2", "Error at offset 1: unexpected token '-'. Expected one of " + DELIMITERS},
           Case{"\f1", "Error at offset 0: unexpected token '\f'. Expected one of " + VALUE_SET},
       }) {
    EXPECT_EQ(last(c.input), c.error) << c.input;
  }
  // The debug form keeps the offending character and the expected list as separate parts of the
  // kind, and shows the offset as an optional value.
  auto e = first("truex");
  EXPECT_EQ(base::debug(e->error()),
            "DeserializeError { kind: UnexpectedToken('x', \"" + DELIMITERS + "\"), offset: Some(4) }");
}

TEST(JsonTokenIterator, EscapesAreNotCheckedByTheTokenizer) {
  auto t = first(R"("a\x\u12")");
  ASSERT_TRUE(t && *t);
  EXPECT_EQ((*t)->str.as_escaped_str(), R"(a\x\u12)");
  EXPECT_FALSE((*t)->str.to_unescaped());
}

TEST(JsonTokenIterator, Numbers) {
  struct Case {
    const char* input;
    Number value;
  };
  // Number syntax is looser than the JSON grammar: leading zeros, "1." and "-.5" are all accepted.
  // Whole numbers stay integers while they fit, including "-0", which is a NegInt of 0. One below
  // the int64 minimum falls back to a float, where -9223372036854775809 rounds to
  // -9223372036854775808.0. Underflow gives zero and is no error.
  for (const Case& c : {Case{"18446744073709551615", Number::pos_int(std::numeric_limits<uint64_t>::max())},
                        Case{"-9223372036854775808", Number::neg_int(std::numeric_limits<int64_t>::min())},
                        Case{"-9223372036854775809", Number::float_(-9223372036854775808.0)},
                        Case{"007", Number::pos_int(7)}, Case{"1.", Number::float_(1.0)},
                        Case{"-.5", Number::float_(-0.5)}, Case{"1e-400", Number::float_(0.0)},
                        Case{"-0", Number::neg_int(0)}, Case{"1E+2", Number::float_(100.0)},
                        Case{"0.1", Number::float_(0.1)}, Case{"4.9e-324", Number::float_(5e-324)},
                        Case{"1.7976931348623157e308", Number::float_(1.7976931348623157e308)}}) {
    EXPECT_EQ(number_of(c.input), c.value) << c.input;
  }
  // Comparing doubles treats -0.0 and 0.0 as equal, so the sign bit has to be checked on its own,
  // also for a negative value that underflows.
  const Number neg_zero = number_of("-0.0");
  EXPECT_TRUE(neg_zero.kind() == Number::Kind::Float && std::signbit(neg_zero.as_float()));
  EXPECT_TRUE(std::signbit(number_of("-1e-400").as_float()));
  // A magnitude above the uint64 maximum is refused with either sign, with no fallback to a float,
  // and so is a float that overflows. "1.2.3" is one bad number, not two tokens, whereas "1-2"
  // above stops at the minus sign. An exponent needs digits before and after it, and "1.e" fails
  // although "1." passes.
  for (const char* bad : {"-", "18446744073709551616", "-18446744073709551616", "1e400", "1.2.3", "1e",
                          "1e5e5", "-e5", "1.e"}) {
    EXPECT_EQ(last(bad), "Error at offset 0: invalid number") << bad;
  }
  // The offset is that of the number's first character, not of the place where parsing gave up.
  EXPECT_EQ(last("[1e400]"), "Error at offset 1: invalid number");
}

TEST(Expectations, TypedTokens) {
  EXPECT_TRUE(expect_start_object(first("{")));
  // The offset comes from the token that was found, here after one space. With no token at all, as
  // in the next check, the text carries no offset.
  EXPECT_EQ(expect_start_object(first(" 1")).error().display(),
            "Error at offset 1: failed to parse JSON: expected StartObject");
  EXPECT_EQ(expect_start_object(std::nullopt).error().display(),
            "failed to parse JSON: expected StartObject");
  // These helpers return a result around an optional: the result fails on a wrong token, while
  // null succeeds with an empty optional.
  EXPECT_EQ(expect_string_or_null(first("\"s\""))->value().as_escaped_str(), "s");
  EXPECT_FALSE(expect_string_or_null(first("null"))->has_value());
  // Unlike expect_start_object, this mismatch is reported without an offset even though a token
  // was there.
  EXPECT_EQ(expect_string_or_null(first("1")).error().display(),
            "failed to parse JSON: expected ValueString or ValueNull");
  EXPECT_EQ(expect_bool_or_null(first("false"))->value(), false);
  EXPECT_EQ(expect_bool_or_null(std::nullopt).error().display(),
            "failed to parse JSON: expected ValueBool or ValueNull");
  // Errors of the stream come back unchanged.
  EXPECT_EQ(expect_bool_or_null(first("tru")).error().display(),
            "Error at offset 3: unexpected end of stream");
  EXPECT_EQ(expect_number_or_null(first("[")).error().display(),
            "failed to parse JSON: expected ValueString, ValueNumber, or ValueNull");
}

TEST(Expectations, NumberFromString) {
  for (const char* s : {"\"NaN\"", "\"nan\"", "\"-inf\"", "\"+INFINITY\"", "\"Infinity\"", "\"-Infinity\"",
                        "\"\\u004eaN\""}) {
    auto n = expect_number_or_null(first(s));
    ASSERT_TRUE(n && *n) << s;
    EXPECT_FALSE(std::isfinite((*n)->as_float())) << s;
  }
  // isfinite says nothing about direction, so the sign is checked separately.
  EXPECT_LT((*expect_number_or_null(first("\"-inf\"")))->as_float(), 0);
  // A decimal too large for a double converts to an infinity of its sign; a tiny one to zero, which
  // is finite and so refused like any other number.
  const std::pair<const char*, double> overflowing[] = {
      {"\"1e400\"", INFINITY},
      {"\"-1e999\"", -INFINITY},
      {"\"+2E309\"", INFINITY},
      {"\"0.001e312\"", INFINITY},
      {"\"179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207"
       "09633028641669288791094655554785194040263065748867150582068190890200070838367627385484581771153176447"
       "57302700698555713669596228429148198608349364752927190741684443655107043427115596995080930428801779041"
       "74497792\"",
       INFINITY}};
  for (const auto& [text, want] : overflowing) {
    auto n = expect_number_or_null(first(text));
    ASSERT_TRUE(n && *n) << text;
    EXPECT_EQ((*n)->as_float(), want) << text;
  }
  // Quoted text is accepted only if it is a complete decimal that overflows. "1e308" still fits a
  // double, "100e-500" underflows to zero, the hexadecimal form is not a decimal, "1e" and "e400"
  // lack digits, and surrounding spaces are not trimmed.
  for (const char* text : {"\"1e-400\"", "\"100e-500\"", "\"1e308\"", "\"0x1p2000\"", "\"1e\"", "\"e400\"",
                           "\" 1e400\"", "\"1e400 \""}) {
    EXPECT_FALSE(expect_number_or_null(first(text))) << text;
  }
  EXPECT_EQ(expect_number_or_null(first(" \"1.5\"")).error().display(),
            "Error at offset 1: failed to parse JSON: only `Infinity`, `-Infinity`, `NaN` can represent a "
            "float as a "
            "string but found `1.5`");
  auto bad_escape = expect_number_or_null(first(R"("\q")"));
  EXPECT_EQ(bad_escape.error().display(),
            "Error at offset 0: failed to parse JSON: expected a valid string, escape was invalid");
  // Fatal on purpose, since the next line dereferences the pointer. The outer error has the
  // position, while its source names the escape that failed.
  ASSERT_NE(bad_escape.error().source(), nullptr);
  EXPECT_EQ(bad_escape.error().source()->display(), R"(invalid JSON escape: \q)");
}

TEST(Expectations, Timestamps) {
  EXPECT_EQ(expect_timestamp_or_null(first("1700000000"), TimestampFormat::EpochSeconds)->value(),
            klt_tamber_types::DateTime::from_secs(1700000000));
  // The fraction becomes nanoseconds: .5 of a second is 500,000,000.
  EXPECT_EQ(expect_timestamp_or_null(first("1700000000.5"), TimestampFormat::EpochSeconds)->value(),
            klt_tamber_types::DateTime::from_parts(1700000000, 500'000'000));
  EXPECT_FALSE(expect_timestamp_or_null(first("null"), TimestampFormat::EpochSeconds)->has_value());
  // Quoted NaN and infinities get past the token check, as they do for numbers, and are then
  // refused as epochs. The message says "infinity" for the negative one too.
  EXPECT_EQ(expect_timestamp_or_null(first("\"NaN\""), TimestampFormat::EpochSeconds).error().display(),
            "failed to parse JSON: NaN is not a valid epoch");
  EXPECT_EQ(expect_timestamp_or_null(first("\"-Infinity\""), TimestampFormat::EpochSeconds).error().display(),
            "failed to parse JSON: infinity is not a valid epoch");

  // A +01:00 clock is an hour ahead of UTC, so 23:48:18 there is 3600 seconds earlier than the
  // same reading in GMT, which the next check uses.
  EXPECT_EQ(
      expect_timestamp_or_null(first("\"2019-12-16T23:48:18+01:00\""), TimestampFormat::Rfc3339WithOffset)
          ->value(),
      klt_tamber_types::DateTime::from_secs(1576540098 - 3600));
  EXPECT_EQ(expect_timestamp_or_null(first("\"Mon, 16 Dec 2019 23:48:18 GMT\""), TimestampFormat::HttpDate)
                ->value(),
            klt_tamber_types::DateTime::from_secs(1576540098));
  // The same text is refused once the format is plain Rfc3339, and the parser's own reason is kept
  // as the source of the error.
  auto refused = expect_timestamp_or_null(first("\"2019-12-16T23:48:18+01:00\""), TimestampFormat::Rfc3339);
  EXPECT_EQ(refused.error().display(), "failed to parse JSON: failed to parse timestamp");
  EXPECT_EQ(refused.error().source()->display(),
            "invalid date-time: Tamber does not support timezone offsets in RFC-3339 date times");
  // The format decides which token is acceptable: a number is fine for EpochSeconds but not for a
  // textual format.
  EXPECT_EQ(expect_timestamp_or_null(first("5"), TimestampFormat::Rfc3339).error().display(),
            "failed to parse JSON: expected ValueString or ValueNull");
}

// The first argument of skip_inner is the number of containers already open. With 0 it consumes
// one whole value and leaves the tokens after it, here the 7; with nothing left to read it fails.
TEST(SkipInner, SkipsOneValueWithoutRecursion) {
  PeekableTokens t(R"({"a":[1,{"b":null}],"c":2} 7)");
  ASSERT_TRUE(skip_inner(0, t));
  EXPECT_EQ((*t.next())->number, Number::pos_int(7));
  EXPECT_EQ(skip_inner(0, t).error().display(), "failed to parse JSON: expected value");

  PeekableTokens rest(R"({"a":{"x":[1]},"b":3})");
  ASSERT_TRUE(rest.next());  // {
  ASSERT_TRUE(rest.next());  // "a"
  // Called right after a key, it consumes that key's value, nested containers included, so the
  // next token is the key "b" at offset 15.
  ASSERT_TRUE(skip_inner(0, rest));
  EXPECT_EQ(base::debug(**rest.peek()), R"(ObjectKey { offset: Offset(15), key: EscapedStr("b") })");
  // Depth 1 means the outer object is still open, so this takes "b", 3 and the closing brace,
  // after which the stream is at its end.
  ASSERT_TRUE(skip_inner(1, rest));
  EXPECT_FALSE(rest.next().has_value());

  // Deep nesting needs no stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  PeekableTokens d(deep);
  EXPECT_TRUE(skip_inner(0, d));

  PeekableTokens broken("[1,]");
  // A tokenizer error inside the skipped value stops the skip and is returned with its own offset,
  // 3 for the bracket after the comma.
  EXPECT_EQ(skip_inner(0, broken).error().offset(), 3u);
}
