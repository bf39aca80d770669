/*
 * Turns bytes in a named character encoding into UTF-8 text. A caller can take the charset
 * parameter out of a content type with charset_of and hand it to decode as the label. decode looks
 * first for a byte order mark, then maps the label to an encoding name through TABLE, and picks a
 * decoder by that name. UTF-16, windows-1252 and x-user-defined are decoded here, most others
 * through iconv. Undecodable input becomes U+FFFD instead of an error, and UTF-8 is the fallback
 * throughout.
 */
#include "base/text_encoding.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/ascii.h"
#include "base/utf8.h"

namespace base::text_encoding {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// One encoding name and the labels that select it. Labels must be written in lower case, because
// the lookup lowercases only the caller's text and then compares exactly.
struct Labels {
  std::string_view encoding;
  std::initializer_list<std::string_view> labels;
};

// clang-format off
// The Encoding Standard's label table.
const Labels TABLE[] = {
    {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2", {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                    "iso_8859-2:1987", "l2", "latin2"}},
    {"ISO-8859-3", {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                    "iso_8859-3:1988", "l3", "latin3"}},
    {"ISO-8859-4", {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                    "iso_8859-4:1988", "l4", "latin4"}},
    {"ISO-8859-5", {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                    "iso_8859-5", "iso_8859-5:1988"}},
    {"ISO-8859-6", {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                    "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                    "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7", {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
                    "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8", {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                    "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", {"iso-8859-16"}},
    {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252", {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                      "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254", {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
                      "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
             "x-gbk"}},
    {"gb18030", {"gb18030"}},
    {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
                   "x-sjis"}},
    {"EUC-KR", {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
                     "replacement"}},
    {"UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", {"x-user-defined"}},
};

// windows-1252 from 0x80 to 0x9F; every other byte is its own code point.
constexpr std::array<char32_t, 32> WINDOWS_1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The system converter's names for the encodings decoded through it.
const std::pair<std::string_view, const char*> CONVERTER_NAMES[] = {
    {"IBM866", "IBM866"}, {"ISO-8859-2", "ISO-8859-2"}, {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"}, {"ISO-8859-5", "ISO-8859-5"}, {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"}, {"ISO-8859-8", "ISO-8859-8"}, {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"}, {"ISO-8859-13", "ISO-8859-13"}, {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"}, {"ISO-8859-16", "ISO-8859-16"}, {"KOI8-R", "KOI8-R"}, {"KOI8-U", "KOI8-U"},
    {"macintosh", "MACINTOSH"}, {"windows-874", "CP874"}, {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"}, {"windows-1253", "CP1253"}, {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"}, {"windows-1256", "CP1256"}, {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"}, {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"GBK", "GBK"}, {"gb18030", "GB18030"},
    {"Big5", "BIG5-HKSCS"}, {"EUC-JP", "EUC-JP"}, {"ISO-2022-JP", "ISO-2022-JP"}, {"Shift_JIS", "CP932"},
    {"EUC-KR", "CP949"},
};
// clang-format on

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the argument, so it lives no longer than the text behind it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Joins each two bytes into a unit and holds a high surrogate in `lead` until the next unit shows
// whether it completes a pair.
std::string utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  std::optional<char16_t> lead;
  size_t i = 0;
  // Stops before an odd last byte: with 5 bytes i ends at 4, which the check after the loop sees
  // as a leftover.
  for (; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    const auto unit = static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        utf8::push(out, 0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The held lead has no partner and costs one U+FFFD. The current unit is not used up by
      // this; it goes on to the tests below and may itself be a new lead.
      utf8::push(out, REPLACEMENT);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate with no lead before it.
      utf8::push(out, REPLACEMENT);
    } else {
      utf8::push(out, unit);
    }
  }
  // A lone lead surrogate or an odd last byte.
  if (lead || i < bytes.size()) utf8::push(out, REPLACEMENT);
  return out;
}

std::string windows_1252(std::string_view bytes) {
  std::string out;
  // A lower bound only: a byte from 0x80 up takes two or three bytes in UTF-8.
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    // The table starts at 0x80, so byte 0x80 reads entry 0 and gives U+20AC, while 0xE9 is outside
    // it and stays U+00E9.
    utf8::push(out, b >= 0x80 && b <= 0x9F ? WINDOWS_1252_HIGH[b - 0x80] : char32_t(b));
  }
  return out;
}

// ASCII stays as it is and the upper half moves to the private use area: 0x80 becomes U+F780 and
// 0xFF becomes U+F7FF.
std::string user_defined(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    utf8::push(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
  }
  return out;
}

// Through the system's converter; an input it cannot read costs one byte and one U+FFFD.
std::optional<std::string> converted(std::string_view bytes, const char* name) {
  iconv_t cd = ::iconv_open("UTF-8", name);
  // The system does not know this encoding. With nullopt, decode falls back to reading the bytes
  // as UTF-8.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string buffer(4096, '\0');
  // iconv takes a non-const pointer by its signature but does not write to the input.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    const size_t r = ::iconv(cd, &in, &in_left, &dst, &dst_left);
    // Keep the output before looking at the result: iconv may have converted a good stretch before
    // it stopped with an error, and dst_left tells how much.
    out.append(buffer.data(), buffer.size() - dst_left);
    // Any result but -1 means that the whole input was consumed.
    if (r != static_cast<size_t>(-1)) break;
    // Only the buffer was full. It has just been emptied into `out`, and `in` already points past
    // the converted part, so the next pass carries on from there.
    if (errno == E2BIG) continue;
    utf8::push(out, REPLACEMENT);
    if (errno == EINVAL) break;  // the input ends inside a sequence
    // iconv leaves `in` at the start of the sequence it refused. Without this step the next pass
    // would stop at the same byte forever.
    ++in;
    --in_left;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // The end of a stateful encoding's shift sequence.
  char* dst = buffer.data();
  size_t dst_left = buffer.size();
  ::iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer.data(), buffer.size() - dst_left);
  ::iconv_close(cd);
  return out;
}

}  // namespace

// Walks the parameters after the first ";" and returns the value of the first one named charset,
// in any letter case. `text/html; a=1; Charset="utf-8"` gives `utf-8`. The value is not checked
// against the known labels and may be empty, as for `charset=`.
std::optional<std::string> charset_of(std::string_view content_type) {
  const std::string_view s = content_type;
  size_t i = s.find(';');
  if (i == std::string_view::npos) return std::nullopt;
  while (++i < s.size()) {
    // npos is the largest size_t, so min picks whichever delimiter comes first and yields npos
    // only when neither is left.
    const size_t name_end = std::min(s.find('=', i), s.find(';', i));
    const std::string_view name = trim(s.substr(i, name_end - i));
    if (name_end == std::string_view::npos) return std::nullopt;
    i = name_end;
    // i rests on the ";", and the loop's ++i moves past it to the next name.
    if (s[i] == ';') continue;  // a parameter without a value
    std::string value;
    ++i;
    if (i < s.size() && s[i] == '"') {
      // A quoted value may hold ";" and escapes with a backslash.
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        // Steps over the backslash so that the next character is taken literally, even a quote. A
        // backslash at the very end of the text is kept.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
      // Whatever stands between the closing quote and the next ";" is dropped. A missing closing
      // quote leaves i at the end, so this finds npos.
      i = s.find(';', i);
    } else {
      const size_t end = s.find(';', i);
      value =
          std::string(trim(s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      i = end;
    }
    if (ascii::iequals(name, "charset")) return value;
    // Must come before the loop test: ++i on npos would wrap to 0 and start over from the
    // beginning of the text.
    if (i == std::string_view::npos) return std::nullopt;
  }
  return std::nullopt;
}

// Ignores case and surrounding ASCII space, so " Latin1 " gives "windows-1252". The returned view
// points at a name in TABLE, not into the argument, and stays valid after the label is gone.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const std::string wanted = ascii::lowercase(trim(label));
  for (const auto& row : TABLE) {
    for (auto l : row.labels) {
      if (l == wanted) return row.encoding;
    }
  }
  return std::nullopt;
}

std::string decode(std::string_view bytes, std::optional<std::string_view> label) {
  // A byte order mark outranks the label and is not part of the output.
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8::lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return utf16(bytes.substr(2), true);
  // A missing label and an unknown one both end up without an encoding, which the next line treats
  // as UTF-8.
  const auto encoding = label ? encoding_for_label(*label) : std::nullopt;
  if (!encoding || *encoding == "UTF-8") return utf8::lossy(bytes);
  if (*encoding == "UTF-16LE") return utf16(bytes, false);
  if (*encoding == "UTF-16BE") return utf16(bytes, true);
  if (*encoding == "windows-1252") return windows_1252(bytes);
  if (*encoding == "x-user-defined") return user_defined(bytes);
  // The bytes are not decoded at all: any non-empty input gives a single U+FFFD, whatever its
  // length.
  if (*encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  for (const auto& [name, converter] : CONVERTER_NAMES) {
    // The names here must match those in TABLE exactly. An encoding without a row, or one that
    // iconv cannot open, leaves the loop without a result and is read as UTF-8 below.
    if (name == *encoding) {
      if (auto text = converted(bytes, converter)) return *text;
    }
  }
  return utf8::lossy(bytes);
}

}  // namespace base::text_encoding
