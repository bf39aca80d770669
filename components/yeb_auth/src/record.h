#pragma once
// What the stored sign-in records share: reading their fields with the reader's error texts,
// writing optional values as null, and their expiries as RFC 3339 text that keeps its offset.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace yeb_auth::record
