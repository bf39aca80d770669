#pragma once
// The lenient reading every JSON response body gets: an empty body counts as "{}", keys outside
// the model are skipped however deep (without recursion), null leaves a member unset, and anything
// after the closing brace is an error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/secret.h"
#include "klt_tamber_json/deserialize.h"
#include "klt_tamber_types/date_time.h"

namespace klt_client_frame::json_read {

using klt_tamber_json::deserialize::DeserializeError;
using klt_tamber_json::deserialize::PeekableTokens;

// Called for each key (unescaped) with the tokens positioned at its value; returns false for a
// key it does not know, whose value is then skipped.
using MemberFn = std::function<base::Result<bool, DeserializeError>(std::string_view key, PeekableTokens&)>;

[[nodiscard]] base::Result<void, DeserializeError> read_object(std::string_view body, const MemberFn& member);
// The members of a nested object at the cursor; null reads as absent (returns false).
[[nodiscard]] base::Result<bool, DeserializeError> read_nested_object(PeekableTokens& tokens,
                                                                      const MemberFn& member);

// "expected object key or end object, found: " and what was found instead.
[[nodiscard]] DeserializeError expected_key_or_end(const klt_tamber_json::deserialize::TokenItem& found);

[[nodiscard]] base::Result<std::optional<std::string>, DeserializeError> string_or_null(PeekableTokens& t);
[[nodiscard]] base::Result<std::optional<base::SecretString>, DeserializeError> secret_or_null(
    PeekableTokens& t);
[[nodiscard]] base::Result<std::optional<int32_t>, DeserializeError> i32_or_null(PeekableTokens& t);
[[nodiscard]] base::Result<std::optional<int64_t>, DeserializeError> i64_or_null(PeekableTokens& t);
// Seconds since the epoch as a JSON number, fraction kept; refuses what no date can hold.
[[nodiscard]] base::Result<std::optional<klt_tamber_types::DateTime>, DeserializeError> epoch_seconds_or_null(
    PeekableTokens& t);

}  // namespace klt_client_frame::json_read
