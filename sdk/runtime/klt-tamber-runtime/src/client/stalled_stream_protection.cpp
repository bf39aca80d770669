/*
 * Guards a call against request and response bodies that stop making progress. Validation works on
 * the component builder and rejects an enabled setup that lacks a sleep implementation or a time
 * source; the two interceptor hooks work on the built components and swap the body for a wrapper
 * that measures throughput. Upload and download are switched separately in one config, which each
 * hook loads from the bag. The upload hook also leaves its throughput log in the interceptor
 * state, where code outside the body wrapper can load it.
 */
#include "klt_tamber_runtime/client/stalled_stream_protection.h"

#include <string>

#include "base/log.h"
#include "klt_tamber_runtime/client/http/body/minimum_throughput.h"

namespace klt_tamber_runtime::client::stalled_stream_protection {

using klt_tamber_types::config_bag::ConfigBag;

namespace {
base::BoxError message(std::string_view text) { return base::BoxError(base::StringError(std::string(text))); }
}  // namespace

// Both components are demanded together, so the upload hook fails without a sleep implementation
// even though it hands just the time source to its wrapper.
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
  return RuntimeComponentDeps{.sleep_impl = std::move(*sleep_impl), .time_source = std::move(*time_source)};
}

base::Result<void, base::BoxError> validate_stalled_stream_protection_config(
    const api::runtime_components::RuntimeComponentsBuilder& components, const ConfigBag& bag) {
  // A missing config is an error here, while both hooks treat it as switched off. Turning the
  // feature off therefore takes a stored config that says so, not the removal of the config.
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr) {
    return base::err(message(
        "The default stalled stream protection config was removed, and no other config was put in its "
        "place."));
  }
  // Leaves before the component checks, so a client with the protection disabled needs neither
  // component.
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

namespace mt = http::body::minimum_throughput;

api::interceptors::HookResult StalledStreamProtectionInterceptor::modify_before_transmit(
    api::interceptors::context::RequestViewMut& ctx, const api::runtime_components::RuntimeComponents& rc,
    ConfigBag& bag) const {
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->upload_enabled()) return {};
  auto& request = ctx.request_mut();
  // An unknown length has no exact value, and an empty optional doesn't equal 0, so a stream of
  // unknown size still gets wrapped. A known length of 0 leaves nothing to measure.
  if (request.body().size_hint().exact_value() == std::optional<uint64_t>(0)) {
    BASE_TRACE(TARGET, "skipping stalled stream protection for zero length request body");
    return {};
  }
  auto deps = get_runtime_component_deps(rc);
  if (!deps) return base::err(std::move(deps).error());
  mt::UploadThroughput throughput(mt::MinimumThroughputBodyOptions::from(*config).check_window,
                                  deps->time_source->now());
  // The HTTP engine sends an in-memory body straight from its bytes, never pulling the wrapper: the
  // log would read as a connection that stopped asking and fail any slow answer. Such a body is all
  // there is to send, so its upload counts as complete from the start.
  if (request.body().bytes()) {
    BASE_TRACE(TARGET, "request body is in memory; its upload is not checked");
    // Has to come before the log is handed to the bag and the lambda below, so that both start
    // from the completed state.
    throughput.mark_complete();
  }
  bag.interceptor_state().store_put(throughput);
  BASE_TRACE(TARGET, "adding stalled stream protection to request body");
  // The lambda holds its own copies, so building the wrapper doesn't depend on this hook's locals.
  request.body() = request.take_body().map_preserve_contents(
      [time_source = deps->time_source, throughput](klt_tamber_types::SdkBody body) {
        return klt_tamber_types::SdkBody::from_stream(
            std::make_unique<mt::ThroughputReadingBody>(time_source, throughput, std::move(body)));
      });
  return {};
}

api::interceptors::HookResult StalledStreamProtectionInterceptor::modify_before_deserialization(
    api::interceptors::context::ResponseViewMut& ctx, const api::runtime_components::RuntimeComponents& rc,
    ConfigBag& bag) const {
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->download_enabled()) return {};
  auto deps = get_runtime_component_deps(rc);
  if (!deps) return base::err(std::move(deps).error());
  BASE_TRACE(TARGET, "adding stalled stream protection to response body");
  const auto options = mt::MinimumThroughputBodyOptions::from(*config);
  auto& response = ctx.response_mut();
  // The closure owns the components and passes copies of them to the wrapper, so it stays usable
  // after a call. Unlike the upload side there is no length check: an empty response gets wrapped
  // too.
  response.body() = response.take_body().map_preserve_contents(
      [deps = std::move(*deps), options](klt_tamber_types::SdkBody body) {
        return klt_tamber_types::SdkBody::from_stream(std::make_unique<mt::MinimumThroughputDownloadBody>(
            deps.time_source, deps.sleep_impl, std::move(body), options));
      });
  return {};
}

}  // namespace klt_tamber_runtime::client::stalled_stream_protection
