#include "klt_client_frame/operation.h"

namespace klt_client_frame::operation {

void sign_in_headers(klt_tamber_types::config_bag::Layer& layer, const client::Handle& h,
                     std::string_view signing_name) {
  klt_runtime::auth::SigV4OperationSigningConfig c;
  if (h.conf.region) c.region = klt_types::region::SigningRegion(*h.conf.region);
  c.name = klt_types::SigningName(std::string(signing_name));
  c.signing_options.double_uri_encode = true;
  c.signing_options.content_sha256_header = false;
  c.signing_options.normalize_uri_path = true;
  layer.store_put(std::move(c));
}

api::runtime_plugin::StaticRuntimePlugin config_override_plugin(const client::Handle& h,
                                                                const client::Config& over) {
  // Only what the override sets: the bag reads it above the client's layer, and a region it sets
  // brings its signing region along.
  klt_tamber_types::config_bag::CloneableLayer layer{h.override_layer};
  api::runtime_components::RuntimeComponentsBuilder rc("config_override");
  client::put_settings(over, layer, rc);
  return api::runtime_plugin::StaticRuntimePlugin()
      .with_config(std::move(layer).freeze())
      .with_runtime_components(std::move(rc));
}

namespace detail {

client::OperationPlugins make_plugins(const client::Handle& h, std::string_view operation, bool span,
                                      api::runtime_plugin::StaticRuntimePlugin own,
                                      std::vector<api::runtime_plugin::StaticRuntimePlugin> extra,
                                      bool auth_options_plugin) {
  client::OperationPlugins out;
  out.operation_name = std::string(operation);
  if (span) {
    out.span_name = h.service_name + "." + out.operation_name;
    out.span_before =
        klt_tamber_runtime::client::orchestrator::rpc_span_fields(h.service_name, out.operation_name);
    out.span_after = "rpc.system=\"klt-api\"";
  }
  auto plugins = api::runtime_plugin::RuntimePlugins(h.runtime_plugins).with_operation_plugin(std::move(own));
  for (auto& p : extra) plugins = std::move(plugins).with_operation_plugin(std::move(p));
  if (auth_options_plugin) {
    // The service's auth schemes are its only options: bearer when it has that scheme, else SigV4.
    plugins = std::move(plugins).with_client_plugin(auth::default_auth_options_plugin(
        {h.bearer ? api::auth::HTTP_BEARER_AUTH_SCHEME_ID : api::auth::SIGV4_SCHEME_ID}));
  }
  out.plugins = std::move(plugins);
  return out;
}

}  // namespace detail

}  // namespace klt_client_frame::operation
