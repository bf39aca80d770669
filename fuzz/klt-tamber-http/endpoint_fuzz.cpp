// Endpoints from configuration and service answers: the input holds an endpoint URI, a request URI
// and a host prefix, one per line. Applying the endpoint either fails and leaves the request URI as
// it was, or gives a URI that parses again.

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klt_tamber_http/endpoint.h"
#include "klt_tamber_http/query_writer.h"

namespace {

std::string_view line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  std::string_view out = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view endpoint_text = line(rest);
  const std::string_view request_text = line(rest);
  const std::string_view prefix_text = line(rest);
  namespace ep = klt_tamber_http::endpoint;
  auto endpoint = boost::urls::parse_uri_reference(endpoint_text);
  auto request = boost::urls::parse_uri_reference(request_text);
  if (endpoint && request) {
    boost::urls::url uri(*request);
    const std::string before(uri.buffer());
    const ep::EndpointPrefix prefix{std::string(prefix_text)};
    auto applied = ep::apply_endpoint(uri, *endpoint, prefix_text.empty() ? nullptr : &prefix);
    if (!applied && uri.buffer() != before) std::abort();
    if (applied && !boost::urls::parse_uri_reference(uri.buffer())) std::abort();
  }
  // Request URIs come from the client's own operations: an absolute path, with or without an
  // authority in front. Other forms (a first segment with a colon) are outside the writer's use.
  const bool request_form = request && (request->has_authority() || request->encoded_path().starts_with("/"));
  if (auto writer = klt_tamber_http::query_writer::QueryWriter::new_from_string(request_text);
      writer && request_form) {
    writer->insert(endpoint_text, prefix_text);
    (void)writer->build_uri();
    (void)writer->build_query();
  }
  return 0;
}
