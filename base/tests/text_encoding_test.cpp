/*
 * Covers the steps from a Content-Type header to UTF-8 text. charset_of extracts the label,
 * encoding_for_label maps a label to an encoding name, and decode converts the bytes using a mark,
 * a label or UTF-8. Malformed input becomes U+FFFD, the bytes EF BF BD, instead of making decode
 * fail.
 */
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using base::text_encoding::charset_of;
using base::text_encoding::decode;
using base::text_encoding::encoding_for_label;

// A semicolon inside a quoted value does not end the parameter, so the charset=x within note is
// passed over and koi8-r is found. The parameter name matches in either case, while the value
// keeps its own case and loses its quotes and backslash escapes.
TEST(TextEncoding, CharsetParameterOfAContentType) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"text/plain", std::nullopt},
      {"text/plain; charset=windows-1252", "windows-1252"},
      {"application/json;CHARSET=\"UTF-16\"", "UTF-16"},
      {"text/html; note=\"a;charset=x\"; charset=koi8-r", "koi8-r"},
      {"text/plain; format=flowed; charset= latin1 ", "latin1"},
      {"text/plain; charset", std::nullopt},
      {"text/plain; flag; charset=\"a\\\"b\"", "a\"b"},
  };
  for (const auto& [type, want] : cases) EXPECT_EQ(charset_of(type), want) << type;
}

TEST(TextEncoding, LabelsResolveAsTheStandardsTableSays) {
  EXPECT_EQ(encoding_for_label(" Latin1\t"), std::optional<std::string_view>("windows-1252"));
  EXPECT_EQ(encoding_for_label("US-ASCII"), std::optional<std::string_view>("windows-1252"));
  EXPECT_EQ(encoding_for_label("utf8"), std::optional<std::string_view>("UTF-8"));
  EXPECT_EQ(encoding_for_label("utf-16"), std::optional<std::string_view>("UTF-16LE"));
  EXPECT_EQ(encoding_for_label("iso-8859-8-i"), std::optional<std::string_view>("ISO-8859-8-I"));
  EXPECT_EQ(encoding_for_label("no-such-label"), std::nullopt);
}

TEST(TextEncoding, BodiesDecodeByTheirMarkTheirLabelOrAsUtf8) {
  struct Case {
    std::string bytes;
    std::optional<std::string> label;
    std::string text;
  };
  // Inputs with embedded zeros need an explicit length, or the string would end at the first zero.
  // In UTF-16LE the pair D83D DE00 becomes U+1F600, while a lone D83D or an odd last byte gives
  // one U+FFFD. For iso-2022-kr the whole non-empty body collapses to a single U+FFFD.
  const Case cases[] = {
      {"caf\xE9 \x80", "windows-1252", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
      // The five holes of windows-1252 stay the C1 controls they are numbered as.
      {"\x81\x8D", "cp1252", "\xC2\x81\xC2\x8D"},
      {"caf\xE9", std::nullopt, "caf\xEF\xBF\xBD"},
      {"caf\xE9", "no-such-label", "caf\xEF\xBF\xBD"},
      // A byte-order mark wins over the label.
      {std::string("\xFF\xFEh\0i\0", 6), "windows-1252", "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), std::nullopt, "hi"},
      {"\xEF\xBB\xBFok", "koi8-r", "ok"},
      {std::string("h\0\x3D\xD8", 4), "utf-16le", "h\xEF\xBF\xBD"},
      {std::string("h\0i", 3), "utf-16le", "h\xEF\xBF\xBD"},
      {std::string("\x3D\xD8\x00\xDE", 4), "utf-16le", "\xF0\x9F\x98\x80"},
      {"\xC1", "koi8-r", "\xD0\xB0"},
      {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
      {"a\x81", "shift_jis", "a\xEF\xBF\xBD"},
      {"abc", "iso-2022-kr", "\xEF\xBF\xBD"},
      {"", "iso-2022-kr", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.bytes, c.label), c.text) << c.label.value_or("(none)");
  }
}

}  // namespace
