#include "base/ascii.h"
#include "base/log.h"
#include "klt_runtime/env_config.h"

namespace klt_runtime::env_config {

namespace {

constexpr std::string_view TARGET = "klt_runtime::env_config";

// Service ids in this system are ASCII; other characters keep their case.
std::string derive(std::string_view id, bool upper, char space) {
  std::string out(id);
  for (auto& c : out) {
    if (c == ' ') {
      c = space;
    } else if (upper) {
      c = base::ascii::to_upper(c);
    } else {
      c = base::ascii::to_lower(c);
    }
  }
  return out;
}

using Found = std::pair<std::string, EnvConfigSource>;

std::string pair_debug(const Found& p) {
  return "(" + base::debug(p.first) + ", " + base::debug(p.second) + ")";
}

// One layer's pick: the service-specific value over the global one, traced. The trace texts print
// values; they are built only when someone listens.
std::optional<Found> pick(std::optional<Found> service, std::optional<Found> global, std::string_view layer,
                          std::string_view none, const std::string& name) {
  const bool tracing = base::log::enabled(base::log::Level::Trace, TARGET);
  std::optional<Found>& chosen = service ? service : global;
  if (tracing) {
    const std::string message = !chosen ? std::string(none) + name
                                        : "(" + std::string(service ? "service " : "global ") +
                                              std::string(layer) + ") " + name + " = " + pair_debug(*chosen);
    BASE_TRACE(TARGET, message);
  }
  return std::move(chosen);
}

}  // namespace

void Location::display_fmt(base::Formatter& f) const {
  f.write(profile ? "profile (`" + *profile + "`)" : std::string("environment variable"));
}
void Location::debug_fmt(base::Formatter& f) const {
  if (profile) {
    f.debug_struct("Profile").field("name", *profile).finish();
  } else {
    f.write("Environment");
  }
}
void Scope::display_fmt(base::Formatter& f) const {
  f.write(service_id ? "service-specific (`" + *service_id + "`)" : std::string("global"));
}
void Scope::debug_fmt(base::Formatter& f) const {
  if (service_id) {
    f.debug_struct("Service").field("service_id", *service_id).finish();
  } else {
    f.write("Global");
  }
}
void EnvConfigSource::display_fmt(base::Formatter& f) const {
  f.display(scope);
  f.write(" ");
  f.display(location);
  f.write(" key: `" + key + "`");
}
void EnvConfigSource::debug_fmt(base::Formatter& f) const {
  f.debug_struct("EnvConfigSource")
      .field("key", key)
      .field("location", location)
      .field("scope", scope)
      .finish();
}
klt_types::origin::Origin EnvConfigSource::origin() const {
  using klt_types::origin::Origin;
  using klt_types::origin::OriginKind;
  const OriginKind kind = scope.service_id ? OriginKind::Service : OriginKind::Shared;
  return location.profile ? Origin::profile_file(kind) : Origin::environment_variable(kind);
}

std::optional<std::pair<std::string, EnvConfigSource>> EnvConfigValue::load(
    const klt_types::os_shim_internal::Env& env, const section::EnvConfigSections* profiles) const {
  std::optional<Found> env_pick;
  if (env_) {
    std::optional<Found> service_value, global_value;
    if (service_) {
      const std::string name = *env_ + "_" + derive(*service_, true, '_');
      if (auto v = env.get(name)) service_value = Found{*v, EnvConfigSource{name, {}, {*service_}}};
    }
    if (auto v = env.get(*env_)) global_value = Found{*v, EnvConfigSource{*env_, {}, {}}};
    env_pick =
        pick(std::move(service_value), std::move(global_value), "env", "(env) no value set for ", *env_);
  }
  std::optional<Found> profile_pick;
  if (profiles != nullptr && profile_) {
    const Location here{profiles->selected_profile()};
    std::optional<Found> service_value, global_value;
    if (service_) {
      if (const std::string* m = profiles->get("services")) {
        const property::PropertiesKey key{"services", *m, derive(*service_, false, '-'), *profile_};
        if (const std::string* v = profiles->other_sections().get(key)) {
          service_value = Found{*v, EnvConfigSource{*profile_, here, {*service_}}};
        }
      }
    }
    if (const std::string* v = profiles->get(*profile_))
      global_value = Found{*v, EnvConfigSource{*profile_, here, {}}};
    profile_pick = pick(std::move(service_value), std::move(global_value), "profile",
                        "(service profile) no value set for ", *profile_);
  }
  return env_pick ? env_pick : profile_pick;
}

}  // namespace klt_runtime::env_config
