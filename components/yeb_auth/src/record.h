#pragma once
// What the stored sign-in records share: reading their fields with the reader's error texts,
// writing optional values as null, and their expiries as RFC 3339 text that keeps its offset.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/members.h"
#include "wire.h"
#include "yeb_auth/error.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::record {

using nlohmann::json;
// Records are written with their keys in a fixed order.
using ordered = nlohmann::ordered_json;

#define YEB_AUTH_TRY(var, expr) \
  auto var = (expr);            \
  if (!var) return base::err(std::move(var.error()))

error::Result<std::string> required_text(const json& j, const char* field);
// Missing or null: none.
error::Result<std::optional<std::string>> optional_text(const json& j, const char* field);
error::Result<OffsetDateTime> required_time(const json& j, const char* field);
error::Result<std::optional<OffsetDateTime>> optional_time(const json& j, const char* field);
error::Result<artisan_id::OAuthFlow> flow_of(const json& j);
error::Result<std::optional<std::vector<std::string>>> scopes_of(const json& j);

std::optional<Secret> secret_of(std::optional<std::string> s);
ordered text_or_null(const std::optional<std::string>& s);
ordered secret_or_null(const std::optional<Secret>& s);
ordered scopes_or_null(const std::optional<std::vector<std::string>>& s);

// RFC 3339: the date and the time of day separated by any one character, an optional fraction
// (digits past the ninth dropped), and "Z", "z" or an offset below 24 hours; the offset is kept.
error::Result<OffsetDateTime> parse_time(std::string_view text, const char* field);
// "YYYY-MM-DDTHH:MM:SS", the nanoseconds without trailing zeros when there are any, then "Z" or
// the offset. Fails outside the years 0 to 9999 (in the offset's time) and for an offset of a day
// or more, or with seconds.
error::Result<std::string> format_time(const OffsetDateTime& t, const char* field);
error::Result<ordered> time_value(const OffsetDateTime& t, const char* field);

DateTime now_utc();

// The stored form of a record, from its member list (Field, base/members.h): an object of the
// members in order, each read and written by its type with the texts above.
error::Result<void> read(const json& j, const Field& m, std::string& v);
error::Result<void> read(const json& j, const Field& m, std::optional<std::string>& v);
error::Result<void> read(const json& j, const Field& m, Secret& v);
error::Result<void> read(const json& j, const Field& m, std::optional<Secret>& v);
error::Result<void> read(const json& j, const Field& m, OffsetDateTime& v);
error::Result<void> read(const json& j, const Field& m, std::optional<OffsetDateTime>& v);
error::Result<void> read(const json& j, const Field& m, artisan_id::OAuthFlow& v);
error::Result<void> read(const json& j, const Field& m, std::optional<std::vector<std::string>>& v);
error::Result<void> read(const json& j, const Field& m, social::SocialProvider& v);

error::Result<ordered> write(const Field& m, const std::string& v);
error::Result<ordered> write(const Field& m, const std::optional<std::string>& v);
error::Result<ordered> write(const Field& m, const Secret& v);
error::Result<ordered> write(const Field& m, const std::optional<Secret>& v);
error::Result<ordered> write(const Field& m, const OffsetDateTime& v);
error::Result<ordered> write(const Field& m, const std::optional<OffsetDateTime>& v);
error::Result<ordered> write(const Field& m, artisan_id::OAuthFlow v);
error::Result<ordered> write(const Field& m, const std::optional<std::vector<std::string>>& v);
error::Result<ordered> write(const Field& m, social::SocialProvider v);

template <base::Record T>
error::Result<std::string> to_json(const T& r) {
  ordered j = ordered::object();
  error::Result<void> out;
  base::members::for_each(r, [&](const Field& m, const auto& v) {
    if (!out) return;
    auto value = write(m, v);
    if (!value) {
      out = base::err(std::move(value.error()));
      return;
    }
    j[std::string(m.name)] = std::move(*value);
  });
  if (!out) return base::err(std::move(out.error()));
  return j.dump();
}

// The record in a stored text, or none for the literal null; the members are read in order and
// the first that fails ends the read. With `positional`, an array of one value per member, in
// order, reads as the same record.
template <base::Record T>
error::Result<std::optional<T>> from_json(std::string_view text, bool positional = false) {
  T out{};
  std::vector<std::string_view> names;
  base::members::for_each(out, [&](const Field& m, auto&) { names.push_back(m.name); });
  YEB_AUTH_TRY(parsed, wire::parse_record(text, T::NAME, names, positional));
  if (!*parsed) return std::optional<T>();
  error::Result<void> read_all;
  base::members::for_each(out, [&](const Field& m, auto& v) {
    if (read_all) read_all = read(**parsed, m, v);
  });
  if (!read_all) return base::err(std::move(read_all.error()));
  return std::optional<T>(std::move(out));
}

}  // namespace yeb_auth::record
