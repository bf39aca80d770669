// What a local program may send a sign-in's callback listener: the request head reader must refuse
// or accept any bytes without a fault, an accepted head must keep its parts within the caps, and
// the three query readers must read any query.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/percent.h"
#include "base/utf8.h"
#include "yeb_auth/loopback_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const yeb_auth::loopback::Limits limits{.max_request_line = 256, .max_head = 1024};
  if (auto req = yeb_auth::loopback::parse_head(text, limits)) {
    if (text.size() > limits.max_head || req->target.empty() || req->method.empty()) std::abort();
    if (req->target.find_first_of(" \r\n") != std::string::npos) std::abort();
    for (const auto& [name, value] : req->headers) {
      if (name.empty() || value.find_first_of("\r\n") != std::string::npos) std::abort();
    }
    // The path and query split the target and nothing is lost between them.
    const auto path = req->path();
    const auto query = req->query();
    if (path.size() + (query ? query->size() + 1 : 0) != req->target.size()) std::abort();
  }
  using base::query::Values;
  for (const auto values : {Values::Raw, Values::Decoded, Values::FormDecoded}) {
    for (const auto& [name, value] : base::query::parse(text, values)) {
      if (name.find('&') != std::string::npos || name.find('=') != std::string::npos) std::abort();
      if (values != Values::Raw && !base::utf8::is_valid(value)) std::abort();
      if (values == Values::Raw && value.find('&') != std::string::npos) std::abort();
    }
  }
  return 0;
}
