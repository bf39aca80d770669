/*
 * Checks percent encoding, decoding and form pairs against fixed texts. Encoding is steered by a
 * set of bytes to keep plus options; the form functions turn pairs into text and back, and are run
 * in a round trip.
 */
#include "base/percent.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::percent::KeepSet;
using base::percent::Options;

TEST(Percent, EncodesEveryByteOutsideTheKeepSet) {
  struct Case {
    const char* name;
    std::string in;
    KeepSet keep;
    Options options;
    std::string out;
  } cases[] = {
      {"unreserved", "a-b._~ /?é", base::percent::UNRESERVED, {}, "a-b._~%20%2F%3F%C3%A9"},
      {"slash kept", "/a b/c%", base::percent::UNRESERVED_AND_SLASH, {}, "/a%20b/c%25"},
      {"userinfo", "us:er@x!$&'()*+,;=", base::percent::USERINFO, {}, "us%3Aer%40x!$&'()*+,;="},
      {"path", "/a:b@c/d e#f", base::percent::PATH, {}, "/a:b@c/d%20e%23f"},
      {"escapes kept", "/a%2Fb%zz%4", base::percent::PATH, {.keep_escapes = true}, "/a%2Fb%25zz%254"},
      {"printable", std::string("a b\x01\x7F\x80~", 7), base::percent::PRINTABLE_ASCII, {}, "a b%01%7F%80~"},
      {"form", "a b*-._~+&=", base::percent::FORM, {.space_as_plus = true}, "a+b*-._%7E%2B%26%3D"},
      {"nul byte", std::string("\0", 1), base::percent::UNRESERVED, {}, "%00"},
      {"built set", "axyz", KeepSet().with("xy").without("y"), {}, "%61x%79%7A"},
  };
  // With keep_escapes, %2F stays whole, while the percent sign of %zz and %4 becomes %25 because
  // no two hex digits follow. In the built set, adding x and y and then removing y leaves x as the
  // one byte kept.
  for (const auto& c : cases) EXPECT_EQ(base::percent::encode(c.in, c.keep, c.options), c.out) << c.name;
}

TEST(Percent, DecodesEscapesAndKeepsABrokenOneAsWritten) {
  struct Case {
    std::string in;
    bool plus_as_space;
    std::string out;
  } cases[] = {
      {"a%20b%2f%2F", false, "a b//"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%", false, "%"},
      {"%4", false, "%4"},
      {"%4g%41", false, "%4gA"},
      {"%41%", false, "A%"},
      {"%00%FF", false, std::string("\0\xFF", 2)},
  };
  // After a broken escape, reading goes on with the next character: in %4g%41 the first three are
  // copied and %41 still becomes A.
  for (const auto& c : cases) EXPECT_EQ(base::percent::decode(c.in, c.plus_as_space), c.out) << c.in;
}

TEST(Form, SerialisesPairsAndParsesThemBack) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"encodedTargetUrl", "https://h/p?q=1&r=a b"}, {"", ""}, {"ünï", "*~"}};
  const std::string text = base::form::serialize(pairs);
  // A space turns into a plus, the star stays and the tilde is escaped. The pair of two empty
  // strings leaves a lone equals sign.
  EXPECT_EQ(text, "encodedTargetUrl=https%3A%2F%2Fh%2Fp%3Fq%3D1%26r%3Da+b&=&%C3%BCn%C3%AF=*%7E");
  const base::form::Pairs parsed = base::form::parse(text);
  EXPECT_EQ(parsed,
            (base::form::Pairs{{"encodedTargetUrl", "https://h/p?q=1&r=a b"}, {"", ""}, {"ünï", "*~"}}));
  EXPECT_EQ(base::form::serialize(parsed), text);  // owned pairs encode the same
}

TEST(Form, ParseSkipsEmptyPiecesKeepsOrderAndReadsTextAsAsked) {
  // A piece is split at its first equals sign, so a=2=3 has the value 2=3. A piece without one
  // gets an empty value, and repeated names stay separate.
  EXPECT_EQ(base::form::parse("&a=1&&b&a=2=3&"), (base::form::Pairs{{"a", "1"}, {"b", ""}, {"a", "2=3"}}));
  EXPECT_EQ(base::form::parse(""), base::form::Pairs{});
  // As text, the invalid byte becomes the UTF-8 form of U+FFFD; as bytes it is kept.
  EXPECT_EQ(base::form::parse("k=%FF"), (base::form::Pairs{{"k", "\xEF\xBF\xBD"}}));
  EXPECT_EQ(base::form::parse("k=%FF", base::form::Text::Bytes), (base::form::Pairs{{"k", "\xFF"}}));
}

}  // namespace
