// The small helpers: integers from text, random bytes and UUIDs, ASCII classes, the environment
// seam and the proxy variables, SipHash and JSON error positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/env.h"
#include "base/hash.h"
#include "base/json_error.h"
#include "base/numbers.h"
#include "base/proxy_env.h"
#include "base/rand.h"

namespace {

using base::ParseIntError;
using Kind = ParseIntError::Kind;

// The variant holds either the number wanted or the kind of error wanted. Callers spell out T
// because it cannot be deduced from a plain number or a Kind; once it is fixed, either converts to
// the variant by itself.
template <class T>
void expect_int(std::string_view text, std::variant<T, Kind> want) {
  auto got = base::parse_int<T>(text);
  // An ASSERT here returns from this helper alone, so the calling test goes on to its next case.
  if (std::holds_alternative<T>(want)) {
    ASSERT_TRUE(got) << text << ": " << got.error().display();
    EXPECT_EQ(*got, std::get<T>(want)) << text;
  } else {
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().kind(), std::get<Kind>(want)) << text;
  }
}

TEST(ParseInt, StrictDecimal) {
  expect_int<int32_t>("0", 0);
  expect_int<int32_t>("+17", 17);
  expect_int<int32_t>("-17", -17);
  // Leading zeros do not switch to octal and do not count as an error.
  expect_int<int32_t>("007", 7);
  expect_int<int32_t>("2147483647", INT32_MAX);
  expect_int<int32_t>("-2147483648", INT32_MIN);
  // One step past each limit: the sign of the text decides whether the overflow is reported as
  // positive or negative.
  expect_int<int32_t>("2147483648", Kind::PosOverflow);
  expect_int<int32_t>("-2147483649", Kind::NegOverflow);
  // The magnitude here is one more than INT64_MAX, so a parser that built the positive number
  // first and negated it at the end would fail on this text.
  expect_int<int64_t>("-9223372036854775808", INT64_MIN);
  expect_int<uint64_t>("18446744073709551615", UINT64_MAX);
  expect_int<uint64_t>("18446744073709551616", Kind::PosOverflow);
  // The braces give the literal the exact type, since a plain int would have to narrow to uint8_t
  // and the variant refuses that conversion.
  expect_int<uint8_t>("255", uint8_t{255});
  expect_int<uint8_t>("256", Kind::PosOverflow);
  expect_int<int8_t>("-128", int8_t{-128});
  expect_int<int8_t>("-129", Kind::NegOverflow);
  // A second sign, a sign with no digits, blanks, base prefixes, exponents and separators are all
  // refused. The last entry is a digit three outside ASCII, so Unicode digits do not count either.
  for (std::string_view bad : {"+-5", "-+5", "++5", "--5", "+", "-", " 5", "5 ", "0x10", "1e3", "1_000", "٣"})
    expect_int<int64_t>(bad, Kind::InvalidDigit);
  expect_int<uint32_t>("-5", Kind::InvalidDigit);  // no minus for unsigned types
  // Refused for its sign, even though the value zero would fit.
  expect_int<uint32_t>("-0", Kind::InvalidDigit);
  expect_int<int32_t>("", Kind::Empty);
  // The first fault met wins.
  expect_int<uint8_t>("999x", Kind::PosOverflow);
  // In 999x the third digit takes 99 to 999, past 255, before the x is reached. Here the x comes
  // while the value is still 9, so the bad digit is reported first.
  expect_int<uint8_t>("9x99", Kind::InvalidDigit);
}

TEST(ParseInt, Texts) {
  struct Case {
    Kind kind;
    std::string_view display, debug;
  };
  const Case cases[] = {
      {Kind::Empty, "cannot parse integer from empty string", "ParseIntError { kind: Empty }"},
      {Kind::InvalidDigit, "invalid digit found in string", "ParseIntError { kind: InvalidDigit }"},
      {Kind::PosOverflow, "number too large to fit in target type", "ParseIntError { kind: PosOverflow }"},
      {Kind::NegOverflow, "number too small to fit in target type", "ParseIntError { kind: NegOverflow }"},
  };
  // Both texts are compared in full, so a change of wording or of the debug layout fails here.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseIntError(c.kind).display(), c.display);
    EXPECT_EQ(ParseIntError(c.kind).debug(), c.debug);
  }
}

TEST(Rand, UuidV4HasItsVersionAndVariantAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const auto b = base::rand::uuid_v4();
    // The version is the high four bits of byte 6, and the variant is the top two bits of byte 8,
    // binary 10, so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(b[6] >> 4, 4);
    EXPECT_EQ(b[8] >> 6, 2);
    seen.insert(base::uuid_to_string(b));
  }
  // The set drops duplicates, so 64 entries mean that no two of the 64 UUIDs were equal.
  EXPECT_EQ(seen.size(), 64u);
  const std::string text = base::rand::uuid_v4_string();
  ASSERT_EQ(text.size(), 36u);
  // Eight digits, a hyphen, four digits and a hyphen fill indexes 0 to 13, so index 14 shows the
  // high half of byte 6, the version.
  EXPECT_EQ(text[14], '4');
  EXPECT_TRUE(base::parse_uuid(text));
}

TEST(Rand, ShapeKeepsEveryOtherBit) {
  base::UuidBytes ones;
  ones.fill(0xFF);
  const auto shaped = base::rand::shape_v4(ones);
  for (std::size_t i = 0; i < shaped.size(); ++i) {
    // From 0xFF, byte 6 keeps its low four bits and takes 0x40, giving 0x4F; byte 8 keeps its low
    // six bits and takes 0x80, giving 0xBF.
    const uint8_t want = i == 6 ? 0x4F : i == 8 ? 0xBF : 0xFF;
    EXPECT_EQ(shaped[i], want) << i;
  }
}

TEST(Rand, FillCoversLargeBuffers) {
  // At 65536 bytes each value is expected about 256 times, so a missing one points to a part of
  // the buffer left unfilled rather than to chance.
  std::vector<uint8_t> big(1 << 16, 0);
  base::rand::fill(big);
  // Each byte value shows up in 64 KiB of random bytes, barring a failure of the source.
  std::set<uint8_t> values(big.begin(), big.end());
  EXPECT_EQ(values.size(), 256u);
  EXPECT_NE(base::rand::u64(), base::rand::u64());
}

TEST(Ascii, ClassesAreAsciiOnly) {
  using namespace base::ascii;
  // The counter is an int so that the loop can end after 255. The expected classes are worked out
  // from it and not from c, which is negative for 128 and up where char is signed.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const bool upper = i >= 'A' && i <= 'Z', lower = i >= 'a' && i <= 'z', digit = i >= '0' && i <= '9';
    EXPECT_EQ(is_upper(c), upper) << i;
    EXPECT_EQ(is_lower(c), lower) << i;
    EXPECT_EQ(is_alpha(c), upper || lower) << i;
    EXPECT_EQ(is_digit(c), digit) << i;
    EXPECT_EQ(is_alnum(c), upper || lower || digit) << i;
    EXPECT_EQ(is_hex_digit(c), digit || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F')) << i;
    // 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
    EXPECT_EQ(is_space(c), i == ' ' || (i >= 9 && i <= 13)) << i;
    // The two cases lie 32 apart in ASCII: 'a' is 97 and 'A' is 65.
    EXPECT_EQ(to_upper(c), lower ? static_cast<char>(i - 32) : c) << i;
    EXPECT_EQ(to_lower(c), upper ? static_cast<char>(i + 32) : c) << i;
  }
  // The last two bytes are one UTF-8 letter and must come through unchanged.
  EXPECT_EQ(uppercase("aZ-\xC3\xA9"), "AZ-\xC3\xA9");
}

TEST(Env, FakeValuesAndPathVariables) {
  using base::env::VarError;
  const auto env = base::env::Env::fake({{"TEXT", "v"}, {"EMPTY", ""}, {"BYTES", "\xff"}});
  EXPECT_FALSE(env.is_real());
  EXPECT_EQ(env.get("TEXT").value(), "v");
  EXPECT_EQ(env.get("EMPTY").value(), "");
  // A variable set to nothing counts as present for get but as absent for get_path.
  EXPECT_EQ(env.get_path("EMPTY"), std::nullopt);
  EXPECT_EQ(env.get_path("TEXT"), "v");
  EXPECT_EQ(env.get("MISSING").error().kind(), VarError::Kind::NotPresent);
  EXPECT_EQ(env.get("MISSING").error().display(), "environment variable not found");
  // The value is one byte that is not valid UTF-8: get refuses it and shows it escaped, while
  // get_os hands back the raw byte.
  auto bytes = env.get("BYTES");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind(), VarError::Kind::NotUnicode);
  EXPECT_EQ(bytes.error().display(), "environment variable was not valid unicode: \"\\xFF\"");
  EXPECT_EQ(env.get_os("BYTES"), "\xff");
  // An empty name, or one holding '=' or a NUL, reads as unset and is not an error. The third view
  // needs its length, or it would stop at the NUL.
  for (std::string_view bad : {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)})
    EXPECT_EQ(env.get_os(bad), std::nullopt);

  // Copies of a fake share one set of values, so changes made through this const copy show up in
  // env.
  const auto copy = env;
  copy.set("NEW", "n");
  copy.remove("TEXT");
  EXPECT_EQ(env.get_os("NEW"), "n");
  EXPECT_EQ(env.get_os("TEXT"), std::nullopt);
  // The list comes back ordered by name, whatever the order of the changes.
  EXPECT_EQ(env.vars(), (std::vector<std::pair<std::string, std::string>>{
                            {"BYTES", "\xff"}, {"EMPTY", ""}, {"NEW", "n"}}));
  EXPECT_EQ(base::debug(env), "Env { 0: Fake }");
}

TEST(Env, RealReadsTheProcessEnvironment) {
  const auto env = base::env::Env::real();
  EXPECT_TRUE(env.is_real());
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(env.get("PATH").value(), path);
  const auto vars = env.vars();
  EXPECT_NE(std::find(vars.begin(), vars.end(), std::pair<std::string, std::string>("PATH", path)),
            vars.end());
  EXPECT_EQ(base::debug(env), "Env { 0: Real }");
  // The statement runs in a child process, so the death it must cause does not end the test run.
  // The text is matched against what the child writes to standard error.
  EXPECT_DEATH(env.set("X", "y"), "not changed through an Env handle");
}

TEST(ProxyEnv, UpperCaseFirstEvenWhenEmpty) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    Vars vars;
    std::string https, no_proxy;
    bool cgi;
  };
  const Case cases[] = {
      {"upper case wins",
       {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
       "http://up:1",
       "",
       false},
      {"lower case alone",
       {{"https_proxy", "http://low:1"}, {"no_proxy", "a.test"}},
       "http://low:1",
       "a.test",
       false},
      {"an empty upper-case value hides the lower-case one",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}, {"NO_PROXY", ""}, {"no_proxy", "a.test"}},
       "",
       "",
       false},
      {"an upper-case value that is not UTF-8 gives way",
       {{"HTTPS_PROXY", "http://\xff:1"}, {"https_proxy", "http://low:1"}},
       "http://low:1",
       "",
       false},
      {"a CGI environment", {{"REQUEST_METHOD", ""}}, "", "", true},
  };
  for (const auto& c : cases) {
    // The reader takes its lookup as a function, so the table stands in for the process
    // environment and the real proxy variables have no influence.
    const auto got = base::proxy_env::read([&](const char* name) -> std::optional<std::string> {
      const auto it = c.vars.find(name);
      return it == c.vars.end() ? std::nullopt : std::optional(it->second);
    });
    EXPECT_EQ(got.https, c.https) << c.what;
    EXPECT_EQ(got.no_proxy, c.no_proxy) << c.what;
    // REQUEST_METHOD is set to an empty string in the last case: its presence is what counts.
    EXPECT_EQ(got.cgi, c.cgi) << c.what;
    EXPECT_EQ(got.http, "") << c.what;
    EXPECT_EQ(got.all, "") << c.what;
  }
}

TEST(ProxyEnv, ExclusionEntries) {
  using E = std::vector<std::string>;
  EXPECT_EQ(base::proxy_env::no_proxy_entries("example.com, 10.0.0.0/8"), (E{"example.com", "10.0.0.0/8"}));
  // Blanks, tabs and newlines around an entry are trimmed, and entries left empty are dropped.
  EXPECT_EQ(base::proxy_env::no_proxy_entries(" a ,\tb\n,,  ,c"), (E{"a", "b", "c"}));
  EXPECT_EQ(base::proxy_env::no_proxy_entries(""), E{});
  EXPECT_EQ(base::proxy_env::no_proxy_entries(",*,"), E{"*"});
}

// The expected values come from Python 3.11's own SipHash-1-3 (its hash of bytes): with
// PYTHONHASHSEED=0 the key is zero, with PYTHONHASHSEED=1 it is the key below.
TEST(SipHash13, KnownValues) {
  // The lengths cover a full eight-byte word with a seven-byte tail (15), one word with no tail
  // (8) and several whole words (64).
  std::string fifteen, sixty_four;
  for (char c = 0; c < 15; ++c) fifteen.push_back(c);
  for (char c = 0; c < 64; ++c) sixty_four.push_back(c);
  EXPECT_EQ(base::hash::siphash13(0, 0, fifteen), 0xf30eb725bb91c9eaULL);
  EXPECT_EQ(base::hash::siphash13(0, 0, fifteen.substr(0, 8)), 0xead411e67ebe2eeaULL);
  EXPECT_EQ(base::hash::siphash13(0, 0, sixty_four), 0x75e05fd5bbc870c6ULL);
  // The literal is split because a hex escape takes in as many hex digits as follow, so the 1
  // would otherwise join \xff.
  EXPECT_EQ(base::hash::siphash13(0, 0,
                                  "abc\xff"
                                  "1.27.0\xff"),
            0x375de2d90e8ef71bULL);
  const uint64_t k0 = 0xaed66ce184be2329ULL, k1 = 0xebe9bbf1f1499052ULL;
  EXPECT_EQ(base::hash::siphash13(k0, k1, fifteen), 0xfa87985f39e97a53ULL);
  EXPECT_EQ(base::hash::siphash13(k0, k1, "abc"), 0xbf3a636edf177675ULL);
}

TEST(JsonError, PositionsAndReaderMessages) {
  using base::json_error::LastRead;
  using base::json_error::Position;
  EXPECT_EQ(base::json_error::position_of("ab\ncd", 4), (Position{2, 1}));
  // The column counts the bytes before the offset on its line, so the start of the text is column
  // 0.
  EXPECT_EQ(base::json_error::position_of("ab", 0), (Position{1, 0}));
  // An offset past the end is cut back to the end, here 2.
  EXPECT_EQ(base::json_error::position_of("ab", 99), (Position{1, 2}));
  EXPECT_EQ(base::json_error::with_position("expected value", {3, 7}), "expected value at line 3 column 7");

  // Drop removes the "last read" tail, which quotes the input, and Keep leaves it in. Messages
  // without a line and column give no position, but still lose their bracketed prefix.
  struct Case {
    std::string_view what;
    LastRead last_read;
    std::string_view message;
    std::optional<Position> at;
  };
  const Case cases[] = {
      {"[json.exception.parse_error.101] parse error at line 2, column 5: syntax error while parsing value - "
       "invalid literal; last read: 'secret'",
       LastRead::Drop, "syntax error while parsing value - invalid literal", Position{2, 5}},
      {"[json.exception.parse_error.101] parse error at line 1, column 1: syntax error; last read: 'x'",
       LastRead::Keep, "syntax error; last read: 'x'", Position{1, 1}},
      {"[json.exception.type_error.302] type must be string, but is null", LastRead::Drop,
       "type must be string, but is null", std::nullopt},
      {"[json.exception.out_of_range.406] number overflow parsing '1e999'", LastRead::Drop,
       "number overflow parsing '1e999'", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = base::json_error::split_reader_message(c.what, c.last_read);
    EXPECT_EQ(got.message, c.message) << c.what;
    EXPECT_EQ(got.position, c.at) << c.what;
  }
}

}  // namespace
