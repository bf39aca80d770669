#pragma once
// The SigV4 settings of a signed JSON operation: signature in the headers, double URI encoding,
// normalised path, no payload-hash header, the client's region and the service's signing name.

#include <string>
#include <string_view>

#include "klt_client_frame/client.h"
#include "klt_runtime/auth.h"
#include "klt_types/region.h"

namespace klt_client_frame::signing {

inline void sign_in_headers(klt_tamber_types::config_bag::Layer& layer, const client::Handle& h,
                            std::string_view signing_name) {
  klt_runtime::auth::SigV4OperationSigningConfig c;
  if (h.conf.region) c.region = klt_types::region::SigningRegion(*h.conf.region);
  c.name = klt_types::SigningName(std::string(signing_name));
  c.signing_options.double_uri_encode = true;
  c.signing_options.content_sha256_header = false;
  c.signing_options.normalize_uri_path = true;
  layer.store_put(std::move(c));
}

}  // namespace klt_client_frame::signing
