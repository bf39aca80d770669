#pragma once
// One setting looked up in a fixed order: the service-specific environment variable, the variable
// for all services, the services section of the selected profile, then the profile's own property.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_runtime/env_config/section.h"
#include "klt_types/origin.h"
#include "klt_types/os_shim_internal.h"

namespace klt_runtime::env_config {

struct Location {
  // Empty for the environment; the selected profile's name for a profile.
  std::optional<std::string> profile;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

struct Scope {
  // Empty for a global setting; the service id as given for a service-specific one.
  std::optional<std::string> service_id;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
};

struct EnvConfigSource {
  std::string key;
  Location location;
  Scope scope;
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const;
  klt_types::origin::Origin origin() const;
};

// A text that did not parse, with the place it was found.
template <class E>
class EnvConfigError : public base::Error {
 public:
  EnvConfigError(std::string property_source, E err)
      : property_source_(std::move(property_source)), err_(std::move(err)) {}
  const std::string& property_source() const { return property_source_; }
  const E& err() const { return err_; }
  std::string display() const override { return base::display(err_) + ". source: " + property_source_; }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("EnvConfigError").field("property_source", property_source_).field("err", err_).finish();
  }
  const base::Error* source() const override {
    if constexpr (std::is_base_of_v<base::Error, E>) {
      return err_.source();
    } else {
      return nullptr;
    }
  }

 private:
  std::string property_source_;
  E err_;
};

class EnvConfigValue {
 public:
  EnvConfigValue& env(std::string name) {
    env_ = std::move(name);
    return *this;
  }
  EnvConfigValue& profile(std::string key) {
    profile_ = std::move(key);
    return *this;
  }
  EnvConfigValue& service_id(std::string id) {
    service_ = std::move(id);
    return *this;
  }

  // The value and where it was found, or nothing. Never fails.
  std::optional<std::pair<std::string, EnvConfigSource>> load(
      const klt_types::os_shim_internal::Env& env, const section::EnvConfigSections* profiles) const;

  // The parsed value, nothing when unset, or the parser's error with the place of the text.
  template <class T, class E>
  base::Result<std::optional<T>, EnvConfigError<E>> validate(
      const klt_types::os_shim_internal::Env& env, const section::EnvConfigSections* profiles,
      const std::function<base::Result<T, E>(std::string_view)>& parser) const {
    auto found = load(env, profiles);
    if (!found) return std::optional<T>();
    auto parsed = parser(found->first);
    if (!parsed) return base::err(EnvConfigError<E>(base::display(found->second), std::move(parsed.error())));
    return std::optional<T>(std::move(*parsed));
  }

  template <class T, class E>
  base::Result<std::pair<std::optional<T>, klt_types::origin::Origin>, EnvConfigError<E>>
  validate_and_return_origin(const klt_types::os_shim_internal::Env& env,
                             const section::EnvConfigSections* profiles,
                             const std::function<base::Result<T, E>(std::string_view)>& parser) const {
    using Out = std::pair<std::optional<T>, klt_types::origin::Origin>;
    auto found = load(env, profiles);
    if (!found) return Out{std::nullopt, klt_types::origin::Origin()};
    auto parsed = parser(found->first);
    if (!parsed) return base::err(EnvConfigError<E>(base::display(found->second), std::move(parsed.error())));
    return Out{std::move(*parsed), found->second.origin()};
  }

 private:
  std::optional<std::string> env_, profile_, service_;
};

}  // namespace klt_runtime::env_config
