#include "yeb_telemetry/util.h"

#include "base/log.h"
#include "base/rand.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"

namespace yeb_telemetry::util {

namespace {

std::optional<base::UuidBytes> uuid_of(const std::optional<yeb_settings::Json>& v) {
  if (!v || !v->is_string()) return std::nullopt;
  auto parsed = base::parse_uuid(v->get<std::string>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

Settings Settings::real() {
  return Settings{[](std::string_view key) -> std::optional<yeb_settings::Json> {
    auto v = yeb_settings::settings::get_value(key);
    if (!v) return std::nullopt;
    return *v;
  }};
}

State State::real() {
  return State{
      [](std::string_view key) -> std::optional<yeb_settings::Json> {
        auto v = yeb_settings::state::get_value(key);
        if (!v) return std::nullopt;
        return *v;
      },
      [](std::string_view key, const std::string& value) -> base::Result<void, base::BoxError> {
        auto r = yeb_settings::state::set_value(key, std::string_view(value));
        if (!r) return base::err(base::BoxError(std::move(r).error()));
        return {};
      },
  };
}

bool telemetry_is_disabled_inner(const yeb_os_shim::env::Env& env, const Settings& settings) {
  if (env.get_os("Y_DISABLE_TELEMETRY")) return true;
  const auto enabled = settings.get("telemetry.enabled");
  return enabled && enabled->is_boolean() && !enabled->get<bool>();
}

bool telemetry_is_disabled() {
  return telemetry_is_disabled_inner(yeb_os_shim::env::Env::real(), Settings::real());
}

std::optional<base::UuidBytes> old_client_id_inner(const Settings& settings) {
  return uuid_of(settings.get("telemetryClientId"));
}

base::UuidBytes get_client_id_inner(const yeb_os_shim::env::Env& env, const Settings& settings,
                                    const State& state) {
  if (telemetry_is_disabled_inner(env, settings)) return OPT_OUT_ID;
  if (auto v = env.get("Y_TELEMETRY_CLIENT_ID")) {
    if (auto id = base::parse_uuid(*v)) return *id;
  }
  if (auto stored = uuid_of(state.get("telemetryClientId"))) return *stored;
  const base::UuidBytes id = old_client_id_inner(settings).value_or(new_v4());
  if (auto r = state.set_string("telemetryClientId", base::uuid_to_string(id)); !r) {
    BASE_ERROR(TARGET, "Failed to set client id in state", base::log::disp("err", r.error()));
  }
  return id;
}

base::UuidBytes get_client_id() {
  return get_client_id_inner(yeb_os_shim::env::Env::real(), Settings::real(), State::real());
}

base::UuidBytes new_v4() { return base::rand::uuid_v4(); }

}  // namespace yeb_telemetry::util
