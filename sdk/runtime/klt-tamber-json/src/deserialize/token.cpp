/*
 * Checks single tokens against what a response reader expects and skips values nobody wants. Each
 * expect function takes one item of the stream by value, passes on an error found in it, and
 * treats a missing item as a mismatch. The variants that allow null return an empty optional for
 * it, so success without a value means JSON null. Timestamps in epoch seconds go through the
 * number reader, which also accepts strings for non-finite values, and are then narrowed to finite
 * ones. skip_inner() instead pulls tokens from the stream itself.
 */
#include "klt_tamber_json/deserialize/token.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "klt_tamber_json/deserialize.h"

namespace klt_tamber_json::deserialize::token {

using E = DeserializeError;
using Kind = Token::Kind;
namespace dtf = klt_tamber_types::date_time::format;

// Compares the offset and even the fields a kind doesn't use. This works because the factory
// functions fill unused fields with the same defaults, but equal values at different positions are
// not equal.
bool operator==(const Token& a, const Token& b) {
  return a.kind == b.kind && a.offset == b.offset && a.str == b.str && a.boolean == b.boolean &&
         a.number == b.number;
}

void Token::debug_fmt(base::Formatter& f) const {
  // Indexed by the number of the kind, so the order and count must match the Kind enum; a new kind
  // has to be added in the same place here.
  static constexpr std::array<std::string_view, 9> NAMES = {"StartArray",  "EndArray",    "ObjectKey",
                                                            "StartObject", "EndObject",   "ValueBool",
                                                            "ValueNull",   "ValueNumber", "ValueString"};
  auto s = f.debug_struct(NAMES[static_cast<size_t>(kind)]);
  s.field("offset", offset);
  switch (kind) {
    case Kind::ObjectKey:
      s.field("key", str);
      break;
    case Kind::ValueString:
      s.field("value", str);
      break;
    case Kind::ValueBool:
      s.field("value", boolean);
      break;
    case Kind::ValueNumber:
      s.field("value", number);
      break;
    default:
      break;
  }
  s.finish();
}

namespace {

// A decimal float too large for a double: optional sign, digits with an optional point (a digit on
// at least one side), an optional exponent. The standard conversion rounds such a text to an
// infinity of its sign; a text that is merely tiny rounds to zero, which is finite.
std::optional<double> overflowing_decimal(std::string_view s) {
  // The sign is kept apart because from_chars takes no leading plus and the result needs it.
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  int64_t whole_digits = 0;       // significant digits before the point
  int64_t zeros_after_point = 0;  // before the first significant digit, when there is no whole digit
  bool any_digit = false, significant = false, point = false;
  for (; i < s.size() && (digit(s[i]) || (s[i] == '.' && !point)); ++i) {
    if (s[i] == '.') {
      point = true;
      continue;
    }
    any_digit = true;
    significant |= s[i] != '0';
    // Counts from the first nonzero digit, so "0012" has two whole digits; zeros after that digit
    // count as well.
    if (!point && significant) ++whole_digits;
    if (point && !significant) ++zeros_after_point;
  }
  if (!any_digit) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    // An exponent letter must be followed by at least one digit, so "1e" and "1e+" are refused.
    if (i == s.size()) return std::nullopt;
    for (; i < s.size(); ++i) {
      if (!digit(s[i])) return std::nullopt;
      // The cap of 2^40 keeps exponent * 10 + 9 well inside int64_t however many digits follow.
      exponent = std::min<int64_t>(exponent * 10 + (s[i] - '0'), int64_t{1} << 40);
    }
    if (exponent_negative) exponent = -exponent;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number that converts normally is finite and so not wanted here; "1.5" leaves at this point.
  if (end != s.data() + s.size() || ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range one way or the other; the decimal magnitude tells which.
  const int64_t magnitude = whole_digits > 0 ? whole_digits + exponent : exponent - zeros_after_point;
  // "12e400" gives 2 + 400 = 402 and is an overflow; "0.001e400" gives 400 - 2 = 398, also an
  // overflow; "1e-400" gives 1 - 400 = -399 and is merely tiny.
  if (magnitude <= 0) return std::nullopt;
  return negative ? -INFINITY : INFINITY;
}

// What the standard float conversion takes and makes non-finite: optional sign, inf/infinity/nan
// in any case, or a decimal number too large for a double.
std::optional<double> non_finite(std::string_view s) {
  std::string_view word = s;
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (base::ascii::iequals(word, "inf") || base::ascii::iequals(word, "infinity"))
    return negative ? -INFINITY : INFINITY;
  // A sign before nan is accepted but has no effect on the result.
  if (base::ascii::iequals(word, "nan")) return std::nan("");
  return overflowing_decimal(s);
}
}  // namespace

// Null is not accepted here. A token of the wrong kind is reported with its offset; a missing item
// has none to give.
base::Result<void, DeserializeError> expect_start_object(TokenItem item) {
  if (!item) return base::err(E::custom("expected StartObject"));
  if (!*item) return base::err(std::move(*item).error());
  const Token& t = **item;
  if (t.kind != Kind::StartObject) return base::err(t.error("expected StartObject"));
  return {};
}

base::Result<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(TokenItem item) {
  // The stored error must be ruled out before the token is read; a missing item falls through to
  // the mismatch error at the end.
  if (item && !*item) return base::err(std::move(*item).error());
  // The string is returned with its escapes unresolved, so the caller has to use to_unescaped() to
  // get the text.
  if (item && (*item)->kind == Kind::ValueString) return std::optional<EscapedStr>((*item)->str);
  if (item && (*item)->kind == Kind::ValueNull) return std::optional<EscapedStr>();
  return base::err(E::custom("expected ValueString or ValueNull"));
}

base::Result<std::optional<bool>, DeserializeError> expect_bool_or_null(TokenItem item) {
  if (item && !*item) return base::err(std::move(*item).error());
  if (item && (*item)->kind == Kind::ValueBool) return std::optional<bool>((*item)->boolean);
  if (item && (*item)->kind == Kind::ValueNull) return std::optional<bool>();
  return base::err(E::custom("expected ValueBool or ValueNull"));
}

base::Result<std::optional<Number>, DeserializeError> expect_number_or_null(TokenItem item) {
  if (item && !*item) return base::err(std::move(*item).error());
  if (!item || ((*item)->kind != Kind::ValueNull && (*item)->kind != Kind::ValueNumber &&
                (*item)->kind != Kind::ValueString)) {
    return base::err(E::custom("expected ValueString, ValueNumber, or ValueNull"));
  }
  const Token& t = **item;
  if (t.kind == Kind::ValueNull) return std::optional<Number>();
  if (t.kind == Kind::ValueNumber) return std::optional<Number>(t.number);
  // A string stands for a number only if it is non-finite, and the comparison needs the unescaped
  // text. A bad escape keeps its own error as the source of the Custom one.
  auto text = t.str.to_unescaped();
  if (!text) {
    return base::err(
        E(E::Custom{"expected a valid string, escape was invalid", base::BoxError(std::move(text).error())},
          t.offset.value));
  }
  const std::string_view s = text->view();
  if (s == "NaN") return std::optional<Number>(Number::float_(std::nan("")));
  if (s == "Infinity") return std::optional<Number>(Number::float_(INFINITY));
  if (s == "-Infinity") return std::optional<Number>(Number::float_(-INFINITY));
  // Takes the other spellings: "+inf" or "1e999" gives infinity, while an ordinary number in
  // quotes such as "12" ends in the error below.
  if (const auto v = non_finite(s)) return std::optional<Number>(Number::float_(*v));
  return base::err(
      t.error("only `Infinity`, `-Infinity`, `NaN` can represent a float as a string but found `" +
              std::string(s) + "`"));
}

base::Result<std::optional<klt_tamber_types::DateTime>, DeserializeError> expect_timestamp_or_null(
    TokenItem item, klt_tamber_types::date_time::TimestampFormat format) {
  using Format = klt_tamber_types::date_time::TimestampFormat;
  using DT = std::optional<klt_tamber_types::DateTime>;
  if (format == Format::EpochSeconds) {
    const auto n = BASE_TRY(expect_number_or_null(std::move(item)));
    if (!n) return DT();
    const double v = n->to_f64();
    // The number reader lets NaN and infinities through, and neither has a place on the time line,
    // so they are stopped before the conversion.
    if (std::isnan(v)) return base::err(E::custom("NaN is not a valid epoch"));
    if (std::isinf(v)) return base::err(E::custom("infinity is not a valid epoch"));
    return DT(klt_tamber_types::DateTime::from_fractional_seconds(v));
  }
  if (item && !*item) return base::err(std::move(*item).error());
  if (item && (*item)->kind == Kind::ValueNull) return DT();
  if (!item || (*item)->kind != Kind::ValueString)
    return base::err(E::custom("expected ValueString or ValueNull"));
  const std::string_view raw = (*item)->str.as_escaped_str();
  // Formats other than HttpDate reach the RFC 3339 parser, whose flag is true only for
  // Rfc3339WithOffset. The parsers get the raw string, escapes unresolved.
  auto parsed = format == Format::HttpDate ? dtf::http_date::parse(raw)
                                           : dtf::rfc3339::parse(raw, format == Format::Rfc3339WithOffset);
  if (!parsed) return base::err(E::custom_source("failed to parse timestamp", std::move(parsed).error()));
  return DT(*parsed);
}

base::Result<void, DeserializeError> skip_inner(uint32_t depth, PeekableTokens& tokens) {
  // Wider than depth, so counting further containers cannot wrap it even from the largest
  // uint32_t.
  uint64_t open = depth;
  const auto take = [&]() -> base::Result<Token, DeserializeError> {
    TokenItem item = tokens.next();
    if (!item) return base::err(E::custom("expected value"));
    return std::move(*item);
  };
  if (open == 0) {
    while (true) {
      const Token t = BASE_TRY(take());
      // A key is not a value, so with the cursor before a member both the key and its value are
      // skipped.
      if (t.kind == Kind::ObjectKey) continue;
      if (t.kind == Kind::StartArray || t.kind == Kind::StartObject) {
        open = 1;
        break;
      }
      return {};
    }
  }
  // One counter serves arrays and objects because the tokenizer has already matched the brackets.
  // With depth 1 inside {"a":[1,2]}, the '[' raises it to 2, the ']' lowers it to 1 and the '}' to
  // 0; keys and scalars leave it alone.
  while (open > 0) {
    const Token t = BASE_TRY(take());
    if (t.kind == Kind::StartArray || t.kind == Kind::StartObject) {
      ++open;
    } else if (t.kind == Kind::EndArray || t.kind == Kind::EndObject) {
      --open;
    }
  }
  return {};
}

}  // namespace klt_tamber_json::deserialize::token
