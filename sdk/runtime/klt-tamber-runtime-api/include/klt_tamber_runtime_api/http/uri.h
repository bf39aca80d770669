#pragma once
// The request URI, kept as text and parsed.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/http/error.h"

namespace klt_tamber_runtime_api::http {

class Uri {
 public:
  // An absolute URI ("https://host/p?q"), an origin-form reference ("/p?q") or an authority
  // ("host:port"); anything else fails with InvalidUri.
  [[nodiscard]] static base::Result<Uri, HttpError> try_from(std::string_view text);

  std::string_view as_string() const { return as_string_; }
  boost::urls::url_view parsed() const { return parsed_; }
  std::string_view scheme() const { return parsed_.scheme(); }
  bool has_authority() const { return parsed_.has_authority(); }
  // The path and query ("/" when both are empty); empty for a URI in authority form.
  std::string path_and_query() const;

  // Points the URI at `endpoint`: its scheme and authority replace the URI's, and the URI's path
  // and query move under the endpoint's path (an endpoint query is dropped with a warning).
  // Fails with InvalidUri, MissingAuthority, MissingScheme (tested in that order) or
  // InvalidUriParts; the URI is unchanged on failure.
  [[nodiscard]] base::Result<void, HttpError> set_endpoint(std::string_view endpoint);

  friend bool operator==(const Uri& a, const Uri& b) { return a.as_string_ == b.as_string_; }
  // `Uri { as_string: "https://h/p", parsed: H0(https://h/p) }`
  void debug_fmt(base::Formatter& f) const;

 private:
  Uri(std::string text, boost::urls::url parsed) : as_string_(std::move(text)), parsed_(std::move(parsed)) {}
  std::string as_string_;
  boost::urls::url parsed_;
};

}  // namespace klt_tamber_runtime_api::http
