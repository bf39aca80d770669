/*
 * Makes sure stalled stream protection has the async sleep and the time source it depends on.
 * Validation inspects the components builder together with the config bag, while
 * get_runtime_component_deps takes the two parts out of the finished components. Both check the
 * sleep before the time source and report only the first one missing.
 */
#include "klt_tamber_runtime/client/stalled_stream_protection.h"

#include <string>

#include "base/log.h"

namespace klt_tamber_runtime::client::stalled_stream_protection {

using klt_tamber_types::config_bag::ConfigBag;

namespace {
// Copies the text into an owned string, so the boxed error does not depend on the lifetime of the
// caller's view.
base::BoxError message(std::string_view text) { return base::BoxError(base::StringError(std::string(text))); }
}  // namespace

base::Result<RuntimeComponentDeps, base::BoxError> get_runtime_component_deps(
    const api::runtime_components::RuntimeComponents& components) {
  auto sleep_impl = components.sleep_impl();
  if (!sleep_impl) {
    return base::err(
        message("An async sleep implementation is required when stalled stream protection is enabled"));
  }
  auto time_source = components.time_source();
  if (!time_source) {
    return base::err(message("A time source is required when stalled stream protection is enabled"));
  }
  // Both optionals were checked by the early returns above, so dereferencing them here is valid;
  // they are locals and can be moved from.
  return RuntimeComponentDeps{.sleep_impl = std::move(*sleep_impl), .time_source = std::move(*time_source)};
}

base::Result<void, base::BoxError> validate_stalled_stream_protection_config(
    const api::runtime_components::RuntimeComponentsBuilder& components, const ConfigBag& bag) {
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  // A bag with no entry is an error in its own right and is not read as "disabled": turning
  // protection off takes a stored config that says so.
  if (config == nullptr) {
    return base::err(message(
        "The default stalled stream protection config was removed, and no other config was put in its "
        "place."));
  }
  // This must stay ahead of the component checks. Disabled protection needs neither part, and a
  // client that switched it off without a sleep would otherwise be rejected.
  if (!config->is_enabled()) return {};
  if (!components.sleep_impl()) {
    return base::err(
        message("An async sleep implementation is required for stalled stream protection to work. Please "
                "provide a `sleep_impl` on the config, or disable stalled stream protection."));
  }
  if (!components.time_source()) {
    return base::err(
        message("A time source is required for stalled stream protection to work.Please provide a "
                "`time_source` on the config, or disable stalled stream protection."));
  }
  return {};
}

api::interceptors::HookResult StalledStreamProtectionInterceptor::modify_before_transmit(
    api::interceptors::context::RequestViewMut&, const api::runtime_components::RuntimeComponents&,
    ConfigBag&) const {
  return {};
}

api::interceptors::HookResult StalledStreamProtectionInterceptor::modify_before_deserialization(
    api::interceptors::context::ResponseViewMut&, const api::runtime_components::RuntimeComponents&,
    ConfigBag&) const {
  return {};
}

}  // namespace klt_tamber_runtime::client::stalled_stream_protection
