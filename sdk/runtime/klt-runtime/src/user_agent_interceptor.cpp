/*
 * Supplies the user agent headers of a request in two hooks that share state through the config
 * bag. `read_after_serialization` puts a `KltUserAgent` built from the environment and the
 * `ApiMetadata` into the interceptor state. `modify_before_signing` then takes a copy, adds
 * business metrics and the HTTP client's name, and appends two headers to the request. The first
 * hook must have run, or a `KltUserAgent` must already be in the bag, because the second one ends
 * in `base::fatal` without it.
 */
#include "base/fatal.h"
#include "klt_runtime/user_agent.h"
#include "klt_runtime/user_agent/interceptor.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_types/app_name.h"

namespace klt_runtime::user_agent::interceptor {

namespace ctx = klt_tamber_runtime_api::client::interceptors::context;
using klt_tamber_runtime_api::http::HeaderValue;

std::string UserAgentInterceptorError::display() const {
  switch (kind_) {
    case Kind::MissingApiMetadata:
      return "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This is a "
             "bug. "
             "Please file an issue.";
    case Kind::InvalidHeaderValue:
      return "KltUserAgent generated an invalid HTTP header value. This is a bug. Please file an issue.";
    case Kind::InvalidMetadataValue:
      return "KltUserAgent generated an invalid metadata value. This is a bug. Please file an issue.";
  }
  return "";
}

void UserAgentInterceptorError::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::MissingApiMetadata:
      f.write("MissingApiMetadata");
      break;
    case Kind::InvalidHeaderValue:
      f.debug_tuple("InvalidHeaderValue").field(source_).finish();
      break;
    case Kind::InvalidMetadataValue:
      f.debug_tuple("InvalidMetadataValue").field(source_).finish();
      break;
  }
}

UserAgentInterceptor::HookResult UserAgentInterceptor::read_after_serialization(const ctx::RequestView&,
                                                                                const RuntimeComponents&,
                                                                                ConfigBag& bag) const {
  // A user agent already in the bag is kept as it is. This check comes before the `ApiMetadata`
  // lookup, so such a bag needs no `ApiMetadata`.
  if (bag.load<KltUserAgent>() != nullptr) return {};
  const ApiMetadata* api = bag.load<ApiMetadata>();
  if (api == nullptr)
    return base::err(
        base::BoxError(UserAgentInterceptorError(UserAgentInterceptorError::Kind::MissingApiMetadata)));
  KltUserAgent ua = KltUserAgent::new_from_environment(klt_types::os_shim_internal::Env::real(), *api);
  // The app name is optional; without one in the bag the user agent is stored with no app name set
  // here.
  if (const auto* app = bag.load<klt_types::app_name::AppName>()) ua.set_app_name(*app);
  bag.interceptor_state().store_put(std::move(ua));
  return {};
}

UserAgentInterceptor::HookResult UserAgentInterceptor::modify_before_signing(
    ctx::RequestViewMut& view, const RuntimeComponents& components, ConfigBag& bag) const {
  const KltUserAgent* stored = bag.load<KltUserAgent>();
  if (stored == nullptr) base::fatal("`KltUserAgent should have been created in `read_before_execution`");
  // Metrics and client metadata go into a copy, so the stored value keeps its base form and a
  // second run on the same bag does not add them twice.
  KltUserAgent ua = *stored;
  metrics::collect_metrics(ua.business_metrics(), bag);
  if (auto client = components.http_client()) {
    if (auto meta = (*client)->connector_metadata()) {
      // A client named `abc` with version `1.0` gives `http#abc-1.0`, and without a version just
      // `http#abc`.
      std::string text = "http#" + meta->name;
      if (meta->version) text.append("-").append(*meta->version);
      auto md = AdditionalMetadata::new_(std::move(text));
      if (!md) return base::err(base::BoxError(md.error()));
      ua.add_additional_metadata(std::move(*md));
    }
  }
  auto& request = view.request_mut();
  // Both header values are built and checked before either is appended, so a failure in the second
  // one leaves the request's headers unchanged.
  auto ua_value = HeaderValue::from_string(ua.ua_header());
  if (!ua_value) {
    return base::err(base::BoxError(
        UserAgentInterceptorError(UserAgentInterceptorError::Kind::InvalidHeaderValue, ua_value.error())));
  }
  auto klt_value = HeaderValue::from_string(ua.klt_ua_header());
  if (!klt_value) {
    return base::err(base::BoxError(
        UserAgentInterceptorError(UserAgentInterceptorError::Kind::InvalidHeaderValue, klt_value.error())));
  }
  request.headers().append("user-agent", std::move(*ua_value));
  request.headers().append("x-blv-user-agent", std::move(*klt_value));
  return {};
}

}  // namespace klt_runtime::user_agent::interceptor
