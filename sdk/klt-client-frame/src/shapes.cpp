#include "klt_client_frame/shapes.h"

#include "klt_tamber_types/body.h"

namespace klt_client_frame::shapes {

klt_tamber_runtime_api::http::Request body_request(std::string method, std::string_view uri,
                                                   std::string_view content_type, std::string body) {
  const std::string length = std::to_string(body.size());
  klt_tamber_runtime_api::http::Request r(std::move(method), uri,
                                          klt_tamber_types::SdkBody::from(std::move(body)));
  r.headers().insert("content-type", std::string(content_type));
  r.headers().insert("content-length", length);
  return r;
}

}  // namespace klt_client_frame::shapes
