#pragma once
// Small texts of the sign-in requests: status lines, form bodies, expiry arithmetic, and the reader
// of stored records.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klt_tamber_types/date_time.h"
#include "yeb_auth/error.h"

namespace yeb_auth::wire {

// "401 Unauthorized"; a code without a standard phrase is followed by "<unknown status code>".
std::string status_text(uint16_t status);
inline bool is_2xx(uint16_t status) { return status >= 200 && status <= 299; }
// A refusal, as opposed to an outage (5xx).
inline bool is_4xx(uint16_t status) { return status >= 400 && status <= 499; }
// An application/x-www-form-urlencoded body (space as "+", only *-._ and alphanumerics kept).
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);
// `now` plus `secs`, held inside the years a stored record can be written with rather than
// overflowing.
klt_tamber_types::date_time::DateTime after(const klt_tamber_types::date_time::DateTime& now, int64_t secs);

error::Error json_error(std::string message);

// A stored record's text as an object, or none for the literal null. A key of `fields` given twice
// fails the read (other keys are skipped, however often they come), and so does nesting past 128
// levels; with `positional`, an array of exactly one value per field, in the order of `fields`,
// reads as the same record.
error::Result<std::optional<nlohmann::json>> parse_record(std::string_view text, std::string_view type,
                                                          const std::vector<std::string_view>& fields = {},
                                                          bool positional = false);

}  // namespace yeb_auth::wire
