/*
 * Tests the small text helpers: UTF-8 checking, repair, trimming and clipping, then base64, ASCII
 * case folding and hex. The UTF-8 tests work on raw bytes, so offsets, lengths and limits count
 * bytes and not characters. Failing cases print their input through hex::encode where the bytes
 * may not be printable.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace {

using base::utf8::Invalid;

// Invalid holds the offset of the first bad sequence and its length. A length of nullopt means
// that the input ended inside a sequence that more bytes could still complete, as with E2 82. F0
// 9F 98 41 gives length 3, because the first three bytes are a good prefix and only 41 breaks it.
TEST(Utf8, CheckFindsTheFirstInvalidSequenceAndItsLength) {
  struct Case {
    std::string in;
    std::optional<Invalid> bad;
  } cases[] = {
      {"", std::nullopt},
      {"plain ascii, longer than eight bytes", std::nullopt},
      {"h\xC3\xA9llo \xF0\x9F\x98\x80 \xE2\x82\xAC", std::nullopt},
      {"\xF4\x8F\xBF\xBF", std::nullopt},           // U+10FFFF
      {"12345678\xFF", Invalid{8, 1}},              // after the ASCII fast path
      {"hello\xE2\x82", Invalid{5, std::nullopt}},  // truncated at the end
      {"ab\xE2\x28\xA1", Invalid{2, 1}},
      {"\xC0\xAF", Invalid{0, 1}},          // overlong
      {"\xE0\x80\xAF", Invalid{0, 1}},      // overlong, three bytes
      {"\xED\xA0\x80", Invalid{0, 1}},      // surrogate
      {"\xF4\x90\x80\x80", Invalid{0, 1}},  // above U+10FFFF
      {"\xF0\x9F\x98\x41", Invalid{0, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8::check(c.in), c.bad) << base::hex::encode(c.in);
    EXPECT_EQ(base::utf8::is_valid(c.in), !c.bad.has_value()) << base::hex::encode(c.in);
  }
}

// F0 80 80 gives three replacements: 80 cannot follow F0, so F0 falls alone and each 80 is then a
// stray. F0 9F 98 gives only one, being a valid prefix cut short. Some literals are split because
// a hex escape would otherwise take in the following letter as another digit.
TEST(Utf8, LossyReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"b\xE2\x82", "b\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x41",
       "\xEF\xBF\xBD"
       "A"},
      {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8::lossy(c.in), c.out) << base::hex::encode(c.in);
}

// The code points need 1, 2, 3, 4 and 4 bytes. The leading "x" makes decode start at offset 1, so
// its length must equal the string size less one.
TEST(Utf8, DecodeAndPushRoundTripEveryLength) {
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s = "x";
    base::utf8::push(s, cp);
    const auto d = base::utf8::decode(s, 1);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->code_point, cp);
    EXPECT_EQ(d->length, s.size() - 1);
  }
  EXPECT_FALSE(base::utf8::decode("\xC3", 0).has_value());
}

TEST(Utf8, TrimWhiteSpaceTakesTheUnicodeSetAndNothingElse) {
  struct Case {
    std::string_view in, out;
  };
  // The second case trims U+0085 and U+00A0 in front, and U+3000 and U+200A behind. An invalid
  // byte such as FF counts as text and stops the trimming.
  const Case cases[] = {
      {" \t\n\v\f\rx\r", "x"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80\xE2\x80\x8A", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not White_Space
      {"\x1Cx\x1F", "\x1Cx\x1F"},          // nor are the separators U+001C..U+001F
      {"a b", "a b"},
      {"\xFF ", "\xFF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::utf8::trim_white_space(c.in), c.out) << base::hex::encode(c.in);
  }
  // The two flags select the leading and the trailing end, so the space after x stays.
  EXPECT_EQ(base::utf8::trim_white_space(" x ", true, false), "x ");
}

// The bytes 00 FF split into the six-bit groups 0, 15 and 60, which give "AP8" plus one pad.
// Strict decoding refuses missing or misplaced padding, white space, foreign characters and two
// encodings joined together.
TEST(Base64, EncodesAndDecodesStrictly) {
  const std::pair<std::string, std::string> pairs[] = {{"", ""},
                                                       {std::string("\0\xff", 2), "AP8="},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {std::string("\xfb\xff\xbf\0", 4), "+/+/AA=="}};
  for (const auto& [bytes, text] : pairs) {
    EXPECT_EQ(base::base64::encode(bytes), text);
    EXPECT_EQ(base::base64::decode(text), bytes) << text;
  }
  for (const char* bad : {"AP8", "A=P8", "AP8=\n", "A*8=", "A===", "Zg==Zg==", " Zg="}) {
    EXPECT_FALSE(base::base64::decode(bad)) << bad;
  }
}

TEST(AsciiAndHex, IgnoreCaseOnlyForAsciiLetters) {
  EXPECT_TRUE(base::ascii::iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(base::ascii::iequals("\xC3\xA9", "\xC3\x89"));  // é and É differ outside ASCII
  EXPECT_FALSE(base::ascii::iequals("abc", "abcd"));
  EXPECT_TRUE(base::ascii::istarts_with("HTTPS://x", "https:"));
  EXPECT_EQ(base::ascii::lowercase("MiXeD-1"), "mixed-1");
  EXPECT_EQ(base::hex::encode(std::string("\x00\x7f\xab", 3)), "007fab");
  EXPECT_EQ(base::hex::encode(std::string("\xab", 1), base::hex::Case::Upper), "AB");
  EXPECT_EQ(base::hex::value('f'), 15);
  EXPECT_EQ(base::hex::value('G'), -1);
}

// With limit 3, a cut in "ab\xC3\xA9" would split the two-byte character, so it moves back to 2
// and leaves 2 bytes. With limit 2 the four-byte character goes entirely, and all 5 bytes count as
// left. Text exactly as long as the limit gets no suffix.
TEST(Utf8, ClipForLogCutsAtACharacterStartAndSaysHowMuchIsLeft) {
  struct Case {
    std::string in;
    size_t limit;
    std::string out;
  } cases[] = {
      {"short", 5, "short"},
      {"abcdef", 4, "abcd... (2 bytes more)"},
      {"ab\xC3\xA9", 3, "ab... (2 bytes more)"},
      {"\xF0\x9F\x98\x80x", 2, "... (5 bytes more)"},
      {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::utf8::clip_for_log(c.in, c.limit), c.out) << c.in;
}

}  // namespace
