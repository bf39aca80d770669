// A proxy's answer to CONNECT, judged after every read as the tunnel does.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "klt_tamber_http_client/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  if (all.size() > klt_tamber_http_client::client::CONNECT_ANSWER_BUFFER) {
    all = all.substr(0, klt_tamber_http_client::client::CONNECT_ANSWER_BUFFER);
  }
  for (size_t n = 1; n <= all.size(); ++n) {
    auto a = klt_tamber_http_client::client::judge_connect_answer(all.substr(0, n));
    if (a != klt_tamber_http_client::client::ConnectAnswer::NeedMore) break;
  }
  return 0;
}
