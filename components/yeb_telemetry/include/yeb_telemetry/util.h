#pragma once
// The installation's client id and the opt-out rule.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/uuid.h"
#include "yeb_os_shim/env.h"
#include "yeb_settings/json.h"

namespace yeb_telemetry::util {

inline constexpr std::string_view TARGET = "yeb_telemetry::util";
// Sent instead of a real id while telemetry is off.
inline constexpr base::UuidBytes OPT_OUT_ID = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                               0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

// Reads of the settings file and the state table; a failed read counts as absent.
struct Settings {
  std::function<std::optional<yeb_settings::Json>(std::string_view key)> get;
  static Settings real();
};
struct State {
  std::function<std::optional<yeb_settings::Json>(std::string_view key)> get;
  std::function<base::Result<void, base::BoxError>(std::string_view key, const std::string& value)>
      set_string;
  static State real();
};

// Off when Y_DISABLE_TELEMETRY exists at all, or "telemetry.enabled" is the boolean false.
bool telemetry_is_disabled_inner(const yeb_os_shim::env::Env& env, const Settings& settings);
bool telemetry_is_disabled();
// The id earlier versions kept in the settings.
std::optional<base::UuidBytes> old_client_id_inner(const Settings& settings);
// The opt-out id, the environment's override, the stored id, or the old or a new id stored now.
base::UuidBytes get_client_id_inner(const yeb_os_shim::env::Env& env, const Settings& settings,
                                    const State& state);
base::UuidBytes get_client_id();

// A random version-4 id.
base::UuidBytes new_v4();

}  // namespace yeb_telemetry::util
