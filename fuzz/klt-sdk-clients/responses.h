#pragma once
// Splits fuzz input into a response: the first byte picks the status class and whether an error
// type header is set (taken from the bytes up to the first newline), the rest is the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "klt_client_frame/protocol.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/body.h"
#include "klt_tamber_types/utf8.h"

namespace fuzz_responses {

inline klt_tamber_runtime_api::http::Response make(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const uint8_t mode = in.empty() ? 0 : static_cast<uint8_t>(in.front());
  if (!in.empty()) in.remove_prefix(1);
  std::string header;
  if ((mode & 2) != 0) {
    const auto nl = in.find('\n');
    header = std::string(in.substr(0, nl));
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  }
  klt_tamber_runtime_api::http::Response r((mode & 1) != 0 ? 400 : 200,
                                           klt_tamber_types::SdkBody::from(std::string(in)));
  // A connector hands on only header values that are text; the same holds here.
  bool text = klt_tamber_types::utf8::is_valid(header);
  for (unsigned char c : header) text = text && c >= 0x20 && c != 0x7f;
  if (!header.empty() && text) r.headers().append("x-blvn-errortype", header);
  return r;
}

// Every reader must answer: success or a typed error, with texts that render.
template <class Op>
void read(const klt_tamber_runtime_api::http::Response& r) {
  if (r.status().is_success()) {
    auto out = klt_client_frame::protocol::read_output<Op>(r);
    if (out) {
      (void)base::debug(*out);
    } else {
      (void)base::display_chain(out.error());
      (void)base::debug(out.error());
    }
  } else {
    auto e = klt_client_frame::protocol::read_error<Op>(r);
    (void)e.display();
    (void)base::display_chain(e);
    (void)base::debug(e);
  }
}

}  // namespace fuzz_responses
