/*
 * Tests JSON string escaping and its inverse on bare text without the surrounding quotes. Both
 * functions return a value that either borrows the input, when nothing had to change, or owns a
 * new string, so the tests check that flag beside the text. A randomised round trip ties the two
 * directions together.
 */
#include "klt_tamber_json/escape.h"

#include <gtest/gtest.h>

#include <random>

using namespace klt_tamber_json::escape;

TEST(Unescape, Decodes) {
  struct Case {
    std::string in, out;
  };
  // Code points above FFFF arrive as two escapes: D83D and DE00 combine to 10000 + (3D << 10) +
  // 200 = 1F600 in hex, encoded as F0 9F 98 80.
  for (const Case& c :
       {Case{R"(a\/b)", "a/b"}, Case{R"(\")", "\""}, Case{R"(\\\b\f\n\r\t)", "\\\b\f\n\r\t"},
        Case{R"(\u00e9)", "\xC3\xA9"}, Case{R"(\u20AC)", "\xE2\x82\xAC"},
        Case{R"(x\uD83D\uDE00y)", "x\xF0\x9F\x98\x80y"}, Case{R"(\u0000)", std::string(1, '\0')}}) {
    auto r = unescape_string(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().display();
    EXPECT_EQ(r->view(), c.out) << c.in;
    EXPECT_FALSE(r->is_borrowed());
  }
  const std::string plain = "abc \xC3\xA9";
  auto r = unescape_string(plain);
  ASSERT_TRUE(r->is_borrowed());
  // Equal data pointers prove that no copy was made, so the input must outlive the result.
  EXPECT_EQ(r->view().data(), plain.data());
}

TEST(Unescape, Errors) {
  struct Case {
    std::string in, display, debug;
  };
  for (const Case& c : {
           Case{R"(\uD83D)", "unexpected end of string", "EscapeError { kind: UnexpectedEndOfString }"},
           Case{R"(\uD83Dabcdef)", "expected a UTF-16 surrogate pair, but got abcdef as the low word",
                R"(EscapeError { kind: ExpectedSurrogatePair("abcdef") })"},
           Case{R"(\uD83D\u0041)", R"(invalid surrogate pair: \uD83D\u0041)",
                "EscapeError { kind: InvalidSurrogatePair(55357, 65) }"},
           Case{R"(\uDE00)", R"(invalid JSON Unicode escape: \uDE00)",
                R"(EscapeError { kind: InvalidUnicodeEscape("DE00") })"},
           Case{R"(\u12G4)", R"(invalid JSON Unicode escape: \u12G4)",
                R"(EscapeError { kind: InvalidUnicodeEscape("12G4") })"},
           Case{R"(\u+123)", R"(invalid JSON Unicode escape: \u+123)",
                R"(EscapeError { kind: InvalidUnicodeEscape("+123") })"},
           Case{R"(\u12)", "unexpected end of string", "EscapeError { kind: UnexpectedEndOfString }"},
           Case{R"(\x)", R"(invalid JSON escape: \x)",
                R"(EscapeError { kind: InvalidEscapeCharacter('x') })"},
           Case{"abc\\", "unexpected end of string", "EscapeError { kind: UnexpectedEndOfString }"},
           Case{"\\u000\xC3\xA9", "invalid UTF-8 codepoint in JSON string",
                "EscapeError { kind: InvalidUtf8 }"},
       }) {
    auto r = unescape_string(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().display(), c.display) << c.in;
    EXPECT_EQ(base::debug(r.error()), c.debug) << c.in;
  }
}

TEST(Escape, OnlyQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string in, out;
  };
  // The literal is split after \x01 because C++ would otherwise read the b as another hex digit.
  for (const Case& c :
       {Case{"a\x01"
             "b",
             R"(a\u0001b)"},
        Case{"\t", R"(\t)"}, Case{"\x1F", R"(\u001f)"}, Case{"\"\\\n\r\b\f", R"(\"\\\n\r\b\f)"}}) {
    EXPECT_EQ(escape_string(c.in).view(), c.out);
  }
  // DEL and the slash pass through unescaped, and unchanged text is borrowed.
  for (const std::string same : {"\xC3\xA9", "\x7F", "/", "plain text"}) {
    auto r = escape_string(same);
    EXPECT_TRUE(r.is_borrowed());
    EXPECT_EQ(r.view(), same);
  }
}

TEST(Escape, UnescapeInvertsEscape) {
  // A fixed seed makes each run test the same strings.
  std::mt19937 rng(12345);
  // Valid UTF-8 texts built from code points across all encoded lengths, controls included.
  const char32_t pool[] = {0,    1,     0x1F,  '"',    '\\',   '/',     'a',     0x7F,
                           0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  for (int round = 0; round < 500; ++round) {
    std::string s;
    const int len = static_cast<int>(rng() % 12);
    for (int i = 0; i < len; ++i) {
      const char32_t cp = pool[rng() % std::size(pool)];
      // Encodes by hand: 20AC needs three bytes, E2 82 AC.
      if (cp < 0x80)
        s += static_cast<char>(cp);
      else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    // Named so that it outlives back, which may borrow from it.
    const auto escaped = escape_string(s);
    auto back = unescape_string(escaped.view());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->view(), s);
  }
}
