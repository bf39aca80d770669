#include "klt_client_frame/json_read.h"

#include <cmath>

#include "klt_client_frame/numbers.h"

namespace klt_client_frame::json_read {

namespace {
namespace de = klt_tamber_json::deserialize;
using Kind = de::Token::Kind;

DeserializeError custom(std::string m) { return DeserializeError::custom(std::move(m)); }

base::Result<void, DeserializeError> members(PeekableTokens& tokens, const MemberFn& member) {
  for (;;) {
    de::TokenItem item = tokens.next();
    if (item && !item->has_value()) return base::err(std::move(item->error()));
    if (item && (*item)->kind == Kind::EndObject) return {};
    if (!item || (*item)->kind != Kind::ObjectKey) return base::err(expected_key_or_end(item));
    auto key = BASE_TRY((*item)->str.to_unescaped());
    const bool known = BASE_TRY(member(key.view(), tokens));
    if (!known) BASE_TRY(de::token::skip_inner(0, tokens));
  }
}
}  // namespace

DeserializeError expected_key_or_end(const de::TokenItem& found) {
  const std::string text = found ? "Some(" + base::debug(**found) + ")" : "None";
  return custom("expected object key or end object, found: " + text);
}

base::Result<void, DeserializeError> read_object(std::string_view body, const MemberFn& member) {
  if (body.empty()) body = "{}";
  PeekableTokens tokens(body);
  BASE_TRY(de::token::expect_start_object(tokens.next()));
  BASE_TRY(members(tokens, member));
  if (tokens.next().has_value()) return base::err(custom("found more JSON tokens after completing parsing"));
  return {};
}

base::Result<bool, DeserializeError> read_nested_object(PeekableTokens& tokens, const MemberFn& member) {
  de::TokenItem item = tokens.next();
  if (item && !item->has_value()) return base::err(std::move(item->error()));
  if (item && (*item)->kind == Kind::ValueNull) return false;
  if (!item || (*item)->kind != Kind::StartObject) return base::err(custom("expected start object or null"));
  BASE_TRY(members(tokens, member));
  return true;
}

base::Result<std::optional<std::string>, DeserializeError> string_or_null(PeekableTokens& t) {
  auto s = BASE_TRY(de::token::expect_string_or_null(t.next()));
  if (!s) return std::optional<std::string>();
  auto u = BASE_TRY(s->to_unescaped());
  return std::optional<std::string>(std::move(u).into_owned());
}

base::Result<std::optional<base::SecretString>, DeserializeError> secret_or_null(PeekableTokens& t) {
  auto s = BASE_TRY(string_or_null(t));
  if (!s) return std::optional<base::SecretString>();
  return std::optional<base::SecretString>(base::SecretString(std::move(*s)));
}

base::Result<std::optional<int32_t>, DeserializeError> i32_or_null(PeekableTokens& t) {
  auto n = BASE_TRY(de::token::expect_number_or_null(t.next()));
  if (!n) return std::optional<int32_t>();
  return std::optional<int32_t>(BASE_TRY(numbers::exact_i32(*n)));
}

base::Result<std::optional<int64_t>, DeserializeError> i64_or_null(PeekableTokens& t) {
  auto n = BASE_TRY(de::token::expect_number_or_null(t.next()));
  if (!n) return std::optional<int64_t>();
  return std::optional<int64_t>(BASE_TRY(numbers::exact_i64(*n)));
}

base::Result<std::optional<klt_tamber_types::DateTime>, DeserializeError> epoch_seconds_or_null(
    PeekableTokens& t) {
  auto n = BASE_TRY(de::token::expect_number_or_null(t.next()));
  if (!n) return std::optional<klt_tamber_types::DateTime>();
  const double v = n->to_f64();
  if (std::isnan(v)) return base::err(custom("NaN is not a valid epoch"));
  if (std::isinf(v)) return base::err(custom("infinity is not a valid epoch"));
  // Beyond what a date can hold; the floor would not fit 64 bits either.
  if (std::fabs(v) > 253402300799.0) return base::err(custom("epoch seconds out of range"));
  return std::optional<klt_tamber_types::DateTime>(klt_tamber_types::DateTime::from_fractional_seconds(v));
}

}  // namespace klt_client_frame::json_read
