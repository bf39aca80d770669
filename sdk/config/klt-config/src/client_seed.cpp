#include "klt_config/client_seed.h"

#include "klt_config/environment.h"

namespace klt_config::client_seed {

namespace {
// What every client takes.
klt_client_frame::client::Config common(const klt_types::sdk_config::SdkConfig& c) {
  klt_client_frame::client::Config out;
  out.retry_config = c.retry_config();
  out.timeout_config = c.timeout_config();
  out.sleep_impl = c.sleep_impl();
  out.http_client = c.http_client();
  out.time_source = c.time_source();
  out.behavior_version = c.behavior_version();
  out.stalled_stream_protection = c.stalled_stream_protection_config();
  out.identity_cache = c.identity_cache();
  if (c.app_name()) out.app_name = std::string(c.app_name()->as_str());
  out.unset.app_name = !c.app_name();
  return out;
}
}  // namespace

klt_client_frame::client::Config from_sdk_config(const klt_types::sdk_config::SdkConfig& c) {
  auto out = common(c);
  out.credentials_provider = c.credentials_provider();
  if (c.region()) out.region = std::string(c.region()->as_ref());
  out.unset.region = !c.region();
  return out;
}

klt_client_frame::client::Config from_sdk_config_bearer(const klt_types::sdk_config::SdkConfig& c) {
  auto out = common(c);
  out.bearer_token_resolver = c.token_provider();
  return out;
}

std::optional<std::string> endpoint_url_for(const klt_types::sdk_config::SdkConfig& c,
                                            std::string_view service_id) {
  using klt_types::origin::Origin;
  if (c.origin_of("endpoint_url").place() == Origin::Place::Programmatic || !c.service_config())
    return c.endpoint_url();
  const auto& lookup = **c.service_config();
  // The loader honoured this setting for the shared URL; the per-service one must too.
  const auto ignore = lookup.load_config(
      {service_id, "ignore_configured_endpoint_urls", "KLT_IGNORE_CONFIGURED_ENDPOINT_URLS"});
  if (ignore && environment::parse_bool(*ignore).value_or(false)) return c.endpoint_url();
  if (auto own = lookup.load_config({service_id, "endpoint_url", "KLT_ENDPOINT_URL"})) return own;
  return c.endpoint_url();
}

klt_client_frame::client::Config from_sdk_config(const klt_types::sdk_config::SdkConfig& c,
                                                 std::string_view service_id) {
  auto out = from_sdk_config(c);
  out.use_fips = c.use_fips();
  out.unset.use_fips = !c.use_fips();
  out.use_dual_stack = c.use_dual_stack();
  out.unset.use_dual_stack = !c.use_dual_stack();
  out.endpoint_url = endpoint_url_for(c, service_id);
  out.unset.endpoint_url = !out.endpoint_url;
  out.auth_scheme_preference = c.auth_scheme_preference();
  out.unset.auth_scheme_preference = !c.auth_scheme_preference();
  return out;
}

}  // namespace klt_config::client_seed
