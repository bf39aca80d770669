#include "klt_types/sdk_config.h"

namespace klt_types::sdk_config {

Builder SdkConfig::builder() { return Builder(); }

origin::Origin SdkConfig::origin_of(std::string_view setting) const {
  auto it = f_.config_origins.find(setting);
  return it == f_.config_origins.end() ? origin::Origin::unknown() : it->second;
}

Builder SdkConfig::to_builder() const { return Builder(f_); }

Builder& Builder::record_origin(std::string_view setting, origin::Origin o) & {
  f_.config_origins.insert_or_assign(std::string(setting), o);
  return *this;
}

void SdkConfig::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SdkConfig")
      .field("app_name", f_.app_name)
      .field("auth_scheme_preference", f_.auth_scheme_preference)
      .field("identity_cache", f_.identity_cache)
      .field("credentials_provider", f_.credentials_provider)
      .field("token_provider", f_.token_provider)
      .field("region", f_.region)
      .field("account_id_endpoint_mode", f_.account_id_endpoint_mode)
      .field("endpoint_url", f_.endpoint_url)
      .field("retry_config", f_.retry_config)
      .field("sleep_impl", f_.sleep_impl)
      .field("time_source", f_.time_source)
      .field("timeout_config", f_.timeout_config)
      .field("stalled_stream_protection_config", f_.stalled_stream_protection_config)
      .field("http_client", f_.http_client)
      .field("use_fips", f_.use_fips)
      .field("use_dual_stack", f_.use_dual_stack)
      .field("behavior_version", f_.behavior_version)
      .field_with("service_config",
                  [&](base::Formatter& g) {
                    if (!f_.service_config) {
                      g.write("None");
                      return;
                    }
                    g.debug_tuple("Some").field(**f_.service_config).finish();
                  })
      .field("config_origins", f_.config_origins)
      .field("disable_request_compression", f_.disable_request_compression)
      .field("request_min_compression_size_bytes", f_.request_min_compression_size_bytes)
      .field("request_checksum_calculation", f_.request_checksum_calculation)
      .field("response_checksum_validation", f_.response_checksum_validation)
      .finish();
}

}  // namespace klt_types::sdk_config
