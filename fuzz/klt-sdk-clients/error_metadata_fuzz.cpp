#include <string_view>

#include "klt_client_frame/errors.h"
#include "klt_tamber_runtime_api/http/headers.h"

// The error metadata of any JSON body: a code and message, or a reading error, never a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  klt_tamber_runtime_api::http::Headers headers;
  auto meta = klt_client_frame::errors::parse_error_metadata(body, headers);
  if (meta) {
    (void)base::debug(meta->build());
  } else {
    (void)meta.error().display();
  }
  return 0;
}
