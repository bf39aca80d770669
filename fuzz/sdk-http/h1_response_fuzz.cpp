// HTTP/1.1 responses as a server may send them, fed to the parser in pieces the input chooses.

#include <cstddef>
#include <cstdint>
#include <string>

#include "h1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size, so one input covers many ways a read can split.
  size_t piece = 1 + data[0] % 64;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  klt_tamber_http_client::h1::ResponseParser p(4096, 1 << 16);
  std::string buf;
  size_t at = 0;
  bool need_more = true;
  while (!p.is_done()) {
    if (need_more) {
      if (at >= input.size()) {
        boost::beast::error_code ec;
        if (p.is_header_done() && p.need_eof()) p.put_eof(ec);
        break;
      }
      buf.append(input, at, piece);
      at += piece;
      need_more = false;
    }
    boost::beast::error_code ec;
    size_t used = p.put(boost::asio::buffer(buf.data(), buf.size()), ec);
    buf.erase(0, used);
    p.body.clear();
    if (ec == boost::beast::http::error::need_more || (!ec && buf.empty())) {
      need_more = true;
      continue;
    }
    if (ec) break;
  }
  return 0;
}
