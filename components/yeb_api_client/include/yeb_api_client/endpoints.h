#pragma once
// The code-assistant service's regional endpoints and the choice of the one the client talks to:
// an explicit endpoint in the settings, else the region of the stored profile, else the default.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "yeb_settings/error.h"
#include "yeb_settings/json.h"

namespace yeb_api_client {

// Reads one stored value: a settings key or a state key.
using ValueReader =
    std::function<yeb_settings::error::Result<std::optional<yeb_settings::Json>>(std::string_view key)>;

// The process-wide settings store and state database.
ValueReader settings_reader();
ValueReader state_reader();

namespace endpoints {

struct Endpoint {
  std::string url;
  std::string region;
  void debug_fmt(base::Formatter& f) const;

  // The four built-in rows in table order; the first is the default.
  static std::vector<Endpoint> all();
  // The government pair for its two region names (exact), else the commercial pair.
  static std::vector<Endpoint> get_endpoints_from_region(std::optional<std::string_view> region);
  // Never fails: every failure ends in the default row. An endpoint from the settings is taken
  // only as https, or http to a loopback host, so a written setting cannot send the bearer token
  // elsewhere in the clear.
  static Endpoint load_driftquill(const ValueReader& settings = settings_reader(),
                                  const ValueReader& state = state_reader());
};

// True for "https://..." and for "http://" to 127.0.0.0/8, [::1] or localhost.
bool acceptable_endpoint_url(std::string_view url);

}  // namespace endpoints
}  // namespace yeb_api_client
