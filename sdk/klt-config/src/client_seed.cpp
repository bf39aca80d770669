#include "klt_config/client_seed.h"

#include "klt_config/environment.h"

namespace klt_config::client_seed {

klt_client_frame::client::Config from_sdk_config(const klt_types::sdk_config::SdkConfig& c) {
  klt_client_frame::client::Config out;
  if (c.region()) out.region = std::string(c.region()->as_ref());
  out.use_fips = c.use_fips();
  out.use_dual_stack = c.use_dual_stack();
  out.endpoint_url = c.endpoint_url();
  out.http_client = c.http_client();
  out.retry_config = c.retry_config();
  out.timeout_config = c.timeout_config();
  out.behavior_version = c.behavior_version();
  out.credentials_provider = c.credentials_provider();
  if (c.app_name()) out.app_name = std::string(c.app_name()->as_str());
  return out;
}

klt_client_frame::client::Config from_sdk_config(const klt_types::sdk_config::SdkConfig& c,
                                                 std::string_view service_id) {
  using klt_types::origin::Origin;
  auto out = from_sdk_config(c);
  if (c.origin_of("endpoint_url").place() == Origin::Place::Programmatic || !c.service_config()) return out;
  const auto& lookup = **c.service_config();
  // The loader honoured this setting for the shared URL; the per-service one must too.
  const auto ignore = lookup.load_config(
      {service_id, "ignore_configured_endpoint_urls", "KLT_IGNORE_CONFIGURED_ENDPOINT_URLS"});
  if (ignore && environment::parse_bool(*ignore).value_or(false)) return out;
  if (auto own = lookup.load_config({service_id, "endpoint_url", "KLT_ENDPOINT_URL"}))
    out.endpoint_url = std::move(own);
  return out;
}

}  // namespace klt_config::client_seed
