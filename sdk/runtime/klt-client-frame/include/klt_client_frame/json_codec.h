#pragma once
// The JSON bodies of a service model's records, written and read by their member lists
// (klt_client_frame/shape.h).
//
// Writing: compact, in the record's wire order; absent optionals are left out, nothing is written
// as null, and an OMIT_DEFAULT member is left out while it holds 0 or false.
// Reading: keys are unescaped and matched exactly, keys outside the model are skipped however
// deep, null makes an optional member absent and refills a required one with its default (the
// empty text, 0, the epoch, or Unknown holding "no value was set"), null list elements are dropped,
// and a union takes exactly one known member ("__type" and null members are ignored).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "klt_client_frame/json_list.h"
#include "klt_client_frame/json_read.h"
#include "klt_client_frame/open_enum.h"
#include "klt_client_frame/shape.h"
#include "klt_tamber_json/deserialize.h"
#include "klt_tamber_json/serialize.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/error/operation.h"
#include "klt_tamber_types/number.h"

namespace klt_client_frame::json_codec {

using klt_tamber_json::deserialize::DeserializeError;
using klt_tamber_json::deserialize::PeekableTokens;
using klt_tamber_json::serialize::JsonObjectWriter;
using klt_tamber_json::serialize::JsonValueWriter;
using klt_tamber_types::error::SerializationError;
using shape::Member;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// ---- writing ----

template <class T>
base::Result<void, SerializationError> write_value(JsonValueWriter w, const T& v);

template <class S>
base::Result<void, SerializationError> write_members(JsonObjectWriter& o, const S& s) {
  base::Result<void, SerializationError> out;
  shape::wire_members(s, [&](const Member& m, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    if (!out || m.has(shape::NO_WIRE) || m.has(shape::QUERY) || m.has(shape::HEADER)) return;
    if constexpr (IsOptional<V>::value) {
      if (v) out = write_value(o.key(m.wire), *v);
    } else {
      if constexpr (std::is_arithmetic_v<V>) {
        if (m.has(shape::OMIT_DEFAULT) && v == V{}) return;
      }
      out = write_value(o.key(m.wire), v);
    }
  });
  return out;
}

template <class U>
base::Result<void, SerializationError> write_union(JsonValueWriter w, const U& u) {
  if (u.is_unknown()) return base::err(SerializationError::unknown_variant(U::NAME));
  auto o = w.start_object();
  base::Result<void, SerializationError> out;
  std::visit(
      [&](const auto& a) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(a)>, shape::UnknownMember>)
          out = write_value(o.key(u.wire_key()), a);
      },
      u.value());
  o.finish();
  return out;
}

template <class T>
base::Result<void, SerializationError> write_value(JsonValueWriter w, const T& v) {
  using klt_tamber_types::Number;
  if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, base::SecretString>) {
    w.string(v.expose_secret());
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.number(Number::neg_int(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(Number::float_(v));
  } else if constexpr (std::is_same_v<T, klt_tamber_types::DateTime>) {
    w.date_time(v);
  } else if constexpr (open_enum::IsOpenEnum<T>::value) {
    w.string(v.as_str());
  } else if constexpr (IsVector<T>::value) {
    auto a = w.start_array();
    for (const auto& x : v) BASE_TRY(write_value(a.value(), x));
    a.finish();
  } else if constexpr (IsMap<T>::value) {
    auto o = w.start_object();
    for (const auto& [k, x] : v) BASE_TRY(write_value(o.key(k), x));
    o.finish();
  } else if constexpr (shape::IsUnion<T>::value) {
    return write_union(w, v);
  } else {
    static_assert(shape::Record<T>, "a member type without a JSON form");
    auto o = w.start_object();
    BASE_TRY(write_members(o, v));
    o.finish();
  }
  return {};
}

// The record as one JSON object ("{}" when nothing is set).
template <class S>
base::Result<std::string, SerializationError> to_body(const S& s) {
  std::string body;
  JsonObjectWriter o(body);
  BASE_TRY(write_members(o, s));
  o.finish();
  return body;
}

// ---- reading ----

template <class T>
base::Result<void, DeserializeError> read_member(PeekableTokens& t, T& m);

// The members of a nested object at the cursor into `s` (reset first); null reads as absent.
template <class S>
base::Result<bool, DeserializeError> read_record(PeekableTokens& t, S& s) {
  s = S{};
  return json_read::read_nested_object(
      t, [&](std::string_view k, PeekableTokens& v) -> base::Result<bool, DeserializeError> {
        bool known = false;
        base::Result<void, DeserializeError> r;
        S::members(s, [&](const Member& m, auto& field) {
          if (known || m.has(shape::NO_WIRE) || m.wire != k) return;
          known = true;
          r = read_member(v, field);
        });
        if (!r) return base::err(std::move(r.error()));
        return known;
      });
}

template <class U>
base::Result<bool, DeserializeError> read_union(PeekableTokens& t, std::optional<U>& out);

template <class T>
base::Result<std::optional<T>, DeserializeError> read_optional(PeekableTokens& t) {
  namespace de = klt_tamber_json::deserialize;
  if constexpr (std::is_same_v<T, std::string>) {
    return json_read::string_or_null(t);
  } else if constexpr (std::is_same_v<T, base::SecretString>) {
    return json_read::secret_or_null(t);
  } else if constexpr (std::is_same_v<T, bool>) {
    return de::token::expect_bool_or_null(t.next());
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return json_read::i32_or_null(t);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return json_read::i64_or_null(t);
  } else if constexpr (std::is_floating_point_v<T>) {
    auto n = BASE_TRY(de::token::expect_number_or_null(t.next()));
    if (!n) return std::optional<T>();
    return std::optional<T>(static_cast<T>(n->to_f64()));
  } else if constexpr (std::is_same_v<T, klt_tamber_types::DateTime>) {
    return json_read::epoch_seconds_or_null(t);
  } else if constexpr (open_enum::IsOpenEnum<T>::value) {
    auto s = BASE_TRY(json_read::string_or_null(t));
    if (!s) return std::optional<T>();
    return std::optional<T>(T::from(*s));
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    return json_list::read_list<E>(t, [](PeekableTokens& e) { return read_optional<E>(e); });
  } else if constexpr (shape::IsUnion<T>::value) {
    std::optional<T> u;
    BASE_TRY(read_union(t, u));
    return u;
  } else {
    static_assert(shape::Record<T>, "a member type without a JSON form");
    T s;
    const bool present = BASE_TRY(read_record(t, s));
    if (!present) return std::optional<T>();
    return std::optional<T>(std::move(s));
  }
}

// What a required member holds when the service left it out.
template <class T>
T absent_value() {
  if constexpr (open_enum::IsOpenEnum<T>::value) {
    return T::unknown(std::string(open_enum::NO_VALUE));
  } else if constexpr (std::is_same_v<T, klt_tamber_types::DateTime>) {
    return klt_tamber_types::DateTime::from_secs(0);
  } else if constexpr (std::is_same_v<T, base::SecretString>) {
    return base::SecretString(std::string());
  } else {
    return T{};
  }
}

template <class T>
base::Result<void, DeserializeError> read_member(PeekableTokens& t, T& m) {
  if constexpr (IsOptional<T>::value) {
    m = BASE_TRY(read_optional<typename T::value_type>(t));
  } else {
    auto v = BASE_TRY(read_optional<T>(t));
    if (v) {
      m = std::move(*v);
    } else {
      m = absent_value<T>();
    }
  }
  return {};
}

// Reads the alternative whose key is `key` into `out`; leaves it empty for a key it does not know.
template <class U, size_t I = 0>
base::Result<void, DeserializeError> read_alternative(std::string_view key, PeekableTokens& t,
                                                      std::optional<U>& out) {
  using Value = typename U::Value;
  if constexpr (I + 1 < std::variant_size_v<Value>) {
    if (key == U::KEYS[I]) {
      std::variant_alternative_t<I, Value> a;
      BASE_TRY(read_record(t, a));
      out = U(std::move(a));
      return {};
    }
    return read_alternative<U, I + 1>(key, t, out);
  } else {
    return {};
  }
}

template <class U>
base::Result<bool, DeserializeError> read_union(PeekableTokens& t, std::optional<U>& out) {
  namespace de = klt_tamber_json::deserialize;
  using Kind = de::Token::Kind;
  out.reset();
  de::TokenItem first = t.next();
  if (first && !first->has_value()) return base::err(std::move(first->error()));
  if (first && (*first)->kind == Kind::ValueNull) return false;
  if (!first || (*first)->kind != Kind::StartObject)
    return base::err(DeserializeError::custom("expected start object or null"));
  std::optional<U> chosen;
  for (;;) {
    de::TokenItem item = t.next();
    if (item && !item->has_value()) return base::err(std::move(item->error()));
    if (item && (*item)->kind == Kind::EndObject) break;
    if (!item || (*item)->kind != Kind::ObjectKey) return base::err(json_read::expected_key_or_end(item));
    const de::TokenItem& peeked = t.peek();
    if (peeked && peeked->has_value() && (*peeked)->kind == Kind::ValueNull) {
      t.next();
      continue;
    }
    auto key = BASE_TRY((*item)->str.to_unescaped());
    if (key.view() == "__type") {
      BASE_TRY(de::token::skip_inner(0, t));
      continue;
    }
    if (chosen) return base::err(DeserializeError::custom("encountered mixed variants in union"));
    BASE_TRY(read_alternative<U>(key.view(), t, chosen));
    if (!chosen) {
      BASE_TRY(de::token::skip_inner(0, t));
      chosen = U(shape::UnknownMember{});
    }
  }
  if (!chosen) return base::err(DeserializeError::custom("Union did not contain a valid variant."));
  out = std::move(chosen);
  return true;
}

// A whole response body into `s`: an empty body reads as "{}", anything after the closing brace
// is an error.
template <class S>
base::Result<void, DeserializeError> from_body(std::string_view body, S& s) {
  return json_read::read_object(
      body, [&](std::string_view k, PeekableTokens& v) -> base::Result<bool, DeserializeError> {
        bool known = false;
        base::Result<void, DeserializeError> r;
        S::members(s, [&](const Member& m, auto& field) {
          if (known || m.has(shape::NO_WIRE) || m.has(shape::HEADER) || m.wire != k) return;
          known = true;
          r = read_member(v, field);
        });
        if (!r) return base::err(std::move(r.error()));
        return known;
      });
}

}  // namespace klt_client_frame::json_codec
