/*
 * Adapts Beast's push parser to plain fields that the caller reads between calls. Feeding bytes
 * runs the callbacks below: the status line and head fill status, version and fields, and payload
 * is appended to body, which the reader empties as it goes. Since body grows until someone takes
 * it, the caller should drain it between feeds.
 */
#pragma once
// HTTP/1.1 response parsing on Beast's parser, shared by the engine and the fuzz target.

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace klt_tamber_http_client::h1 {

namespace http = boost::beast::http;

// Collects the status line, the head's fields, the body pieces and the trailer fields.
class ResponseParser final : public http::basic_parser<false> {
 public:
  ResponseParser(size_t max_header_bytes, uint64_t max_body_bytes) {
    // Beast takes the header limit as 32 bits, so a larger size_t is clamped instead of being cut
    // to its low bits.
    header_limit(static_cast<std::uint32_t>(std::min<size_t>(max_header_bytes, UINT32_MAX)));
    body_limit(max_body_bytes);
    // Without eager mode, put() stops after the head even when body bytes are already in the
    // buffer.
    eager(true);
  }

  int status = 0;
  int version = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::pair<std::string, std::string>> trailers;
  std::string body;  // pieces parsed but not yet handed out
  std::optional<uint64_t> content_length;
  size_t header_bytes = 0;

 private:
  void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       boost::beast::error_code&) override {}
  // An error code left unset tells the parser to go on; the callbacks here accept what Beast has
  // parsed.
  void on_response_impl(int code, boost::beast::string_view, int v, boost::beast::error_code&) override {
    status = code;
    version = v;
  }
  // Fields that arrive once the head is complete belong to the chunked trailer. Repeated names
  // stay as separate entries in order of arrival.
  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::beast::error_code&) override {
    (is_header_done() ? trailers : fields).emplace_back(std::string(name), std::string(value));
  }
  void on_header_impl(boost::beast::error_code&) override {}
  // The length is absent for chunked and close-delimited bodies, and content_length then stays
  // empty.
  void on_body_init_impl(boost::optional<std::uint64_t> const& len, boost::beast::error_code&) override {
    if (len) content_length = *len;
  }
  // Returning the full size tells Beast the whole piece was taken, so it will not offer it again.
  std::size_t on_body_impl(boost::beast::string_view b, boost::beast::error_code&) override {
    body.append(b.data(), b.size());
    return b.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  // Beast has already removed the chunk framing, so body holds payload alone, the same as for an
  // unchunked response.
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view b,
                                 boost::beast::error_code&) override {
    body.append(b.data(), b.size());
    return b.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}
};

}  // namespace klt_tamber_http_client::h1
