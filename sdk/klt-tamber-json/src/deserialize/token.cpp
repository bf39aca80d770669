/*
 * Turns single JSON tokens into typed values for deserializers: a start of object, a string, a
 * bool, a number or a timestamp, with JSON null mapped to an empty optional inside a successful
 * result. The expect functions share one order of checks: a missing item and an item holding an
 * error are dealt with before the token is read. Epoch timestamps go through the number path, the
 * other formats through a string token. Skipping instead pulls tokens from the stream itself and
 * tracks nesting with a counter.
 */
#include "klt_tamber_json/deserialize/token.h"

#include <array>
#include <cmath>

#include "base/ascii.h"
#include "klt_tamber_json/deserialize.h"

namespace klt_tamber_json::deserialize::token {

using E = DeserializeError;
using Kind = Token::Kind;
namespace dtf = klt_tamber_types::date_time::format;

// Compares every payload field whatever the kind, so a field that the kind does not use still
// counts towards equality.
bool operator==(const Token& a, const Token& b) {
  return a.kind == b.kind && a.offset == b.offset && a.str == b.str && a.boolean == b.boolean &&
         a.number == b.number;
}

void Token::debug_fmt(base::Formatter& f) const {
  // Indexed by the numeric value of the kind, so the names must stay in the enumerators' order and
  // a new kind needs its name at the matching position.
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

// The non-finite spellings the standard float conversion takes: optional sign, inf/infinity/nan.
std::optional<double> non_finite(std::string_view s) {
  // The sign is taken off first so that one comparison serves both forms: "-INF" sets negative,
  // leaves "INF" and gives negative infinity.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (base::ascii::iequals(s, "inf") || base::ascii::iequals(s, "infinity"))
    return negative ? -INFINITY : INFINITY;
  // A sign before nan is accepted but dropped: "-nan" and "nan" give the same result.
  if (base::ascii::iequals(s, "nan")) return std::nan("");
  return std::nullopt;
}
}  // namespace

base::Result<void, DeserializeError> expect_start_object(TokenItem item) {
  if (!item) return base::err(E::custom("expected StartObject"));
  if (!*item) return base::err(std::move(*item).error());
  const Token& t = **item;
  if (t.kind != Kind::StartObject) return base::err(t.error("expected StartObject"));
  return {};
}

base::Result<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(TokenItem item) {
  // A failed item passes its own error on; only after this check can the item be dereferenced for
  // its kind. A missing item falls through to the final error.
  if (item && !*item) return base::err(std::move(*item).error());
  // The string is handed back still escaped, so unescaping is left to the caller.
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
  // Strings are unescaped before matching, so a spelling written with JSON escapes is still
  // recognised. The view taken below points into this result, which must outlive it.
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
  // Takes the looser spellings, such as "+inf" or "nan" in any case. Finite text such as "1.5"
  // matches nothing here and ends in the error below, so quoted ordinary numbers are refused.
  if (const auto v = non_finite(s)) return std::optional<Number>(Number::float_(*v));
  return base::err(
      t.error("only `Infinity`, `-Infinity`, `NaN` can represent a float as a string but found `" +
              std::string(s) + "`"));
}

base::Result<std::optional<klt_tamber_types::DateTime>, DeserializeError> expect_timestamp_or_null(
    TokenItem item, klt_tamber_types::date_time::TimestampFormat format) {
  using Format = klt_tamber_types::date_time::TimestampFormat;
  using DT = std::optional<klt_tamber_types::DateTime>;
  // Null and item errors are already settled by the number helper. Since that helper accepts "NaN"
  // and "Infinity" as strings, both must be refused here before the conversion to a date.
  if (format == Format::EpochSeconds) {
    const auto n = BASE_TRY(expect_number_or_null(std::move(item)));
    if (!n) return DT();
    const double v = n->to_f64();
    if (std::isnan(v)) return base::err(E::custom("NaN is not a valid epoch"));
    if (std::isinf(v)) return base::err(E::custom("infinity is not a valid epoch"));
    return DT(klt_tamber_types::DateTime::from_fractional_seconds(v));
  }
  if (item && !*item) return base::err(std::move(*item).error());
  if (item && (*item)->kind == Kind::ValueNull) return DT();
  if (!item || (*item)->kind != Kind::ValueString)
    return base::err(E::custom("expected ValueString or ValueNull"));
  // The parsers get the raw text without unescaping, so an escape sequence inside a timestamp
  // reaches them as written.
  const std::string_view raw = (*item)->str.as_escaped_str();
  auto parsed = format == Format::HttpDate ? dtf::http_date::parse(raw)
                                           : dtf::rfc3339::parse(raw, format == Format::Rfc3339WithOffset);
  if (!parsed) return base::err(E::custom_source("failed to parse timestamp", std::move(parsed).error()));
  return DT(*parsed);
}

// Consumes tokens until `depth` open containers are closed; with depth 0 it consumes one whole
// value, along with any object key before it. For example, depth 0 on ObjectKey, StartObject,
// ObjectKey, ValueNumber, EndObject sets open to 1 at StartObject and returns once EndObject
// brings it back to 0.
base::Result<void, DeserializeError> skip_inner(uint32_t depth, PeekableTokens& tokens) {
  // Wider than the parameter, so further nesting cannot wrap the counter even from the largest
  // depth.
  uint64_t open = depth;
  const auto take = [&]() -> base::Result<Token, DeserializeError> {
    TokenItem item = tokens.next();
    // Running out of tokens in the middle of a skip is an error, not a normal end.
    if (!item) return base::err(E::custom("expected value"));
    return std::move(*item);
  };
  if (open == 0) {
    while (true) {
      const Token t = BASE_TRY(take());
      // A key is not a value, so the loop goes on to the token after it.
      if (t.kind == Kind::ObjectKey) continue;
      if (t.kind == Kind::StartArray || t.kind == Kind::StartObject) {
        open = 1;
        break;
      }
      return {};
    }
  }
  while (open > 0) {
    const Token t = BASE_TRY(take());
    if (t.kind == Kind::StartArray || t.kind == Kind::StartObject) {
      // Arrays and objects share one counter; whether an end token matches its start is not
      // checked here.
      ++open;
    } else if (t.kind == Kind::EndArray || t.kind == Kind::EndObject) {
      --open;
    }
  }
  return {};
}

}  // namespace klt_tamber_json::deserialize::token
