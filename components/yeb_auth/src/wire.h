#pragma once
// Small texts of the sign-in requests: status lines, form bodies, expiry arithmetic.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klt_tamber_types/date_time.h"

namespace yeb_auth::wire {

// "401 Unauthorized"; a code without a standard phrase is followed by "<unknown status code>".
std::string status_text(uint16_t status);
// An application/x-www-form-urlencoded body (space as "+", only *-._ and alphanumerics kept).
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);
// `now` plus `secs`, held inside the years a stored record can be written with rather than
// overflowing.
klt_tamber_types::date_time::DateTime after(const klt_tamber_types::date_time::DateTime& now, int64_t secs);

}  // namespace yeb_auth::wire
