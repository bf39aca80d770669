#include "klt_tamber_runtime_api/http/uri.h"

#include <boost/url/parse.hpp>

#include "base/url.h"
#include "klt_tamber_http/endpoint.h"
#include "klt_tamber_http/uri_error.h"

namespace klt_tamber_runtime_api::http {

namespace {

constexpr std::string_view TARGET = "klt_tamber_runtime_api::http::request";

// The three forms a request target takes. A text with a "host:port" shape is an authority, not a
// scheme with a path, as HTTP reads it.
base::Result<boost::urls::url, HttpError> parse(std::string_view text) {
  auto fail = [](boost::system::error_code ec) {
    return base::err(HttpError(HttpError::Kind::InvalidUri, klt_tamber_http::UriError(ec)));
  };
  if (text.starts_with('/')) {
    auto r = boost::urls::parse_origin_form(text);
    if (!r) return fail(r.error());
    return boost::urls::url(*r);
  }
  // A host that begins with a dotted quad stays whole: read as the address plus a path, it would
  // send the request to another host than the one named.
  if (text.find("://") != std::string_view::npos) {
    auto r = base::parse_absolute_uri_whole_host(text);
    if (!r) return fail(r.error());
    return std::move(*r);
  }
  if (auto a = base::parse_authority_whole_host(text); a && !text.empty()) return std::move(*a);
  auto r = base::parse_uri_whole_host(text);
  if (!r) return fail(r.error());
  return std::move(*r);
}

// An absolute URI with an empty path has the path "/", as HTTP sends it.
void normalize(boost::urls::url& u) {
  if (u.has_scheme() && u.has_authority() && u.encoded_path().empty()) u.set_encoded_path("/");
}

std::string display_of(const boost::urls::url& u, std::string_view authority_form) {
  if (!u.has_scheme() && u.has_authority()) return std::string(authority_form);
  return std::string(u.buffer());
}

}  // namespace

base::Result<Uri, HttpError> Uri::try_from(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return base::err(std::move(parsed).error());
  normalize(*parsed);
  std::string shown = display_of(*parsed, text);
  return Uri(std::move(shown), std::move(*parsed));
}

std::string Uri::path_and_query() const {
  if (!parsed_.has_scheme() && parsed_.has_authority()) return {};
  std::string out(parsed_.encoded_path());
  if (parsed_.has_query()) {
    out += '?';
    out += parsed_.encoded_query();
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

base::Result<void, HttpError> Uri::set_endpoint(std::string_view endpoint) {
  auto parsed = parse(endpoint);
  if (!parsed) return base::err(std::move(parsed).error());
  const boost::urls::url& ep = *parsed;
  if (!ep.has_authority()) return base::err(HttpError(HttpError::Kind::MissingAuthority));
  if (!ep.has_scheme()) return base::err(HttpError(HttpError::Kind::MissingScheme));
  const std::string path = klt_tamber_http::endpoint::merge_path_and_query(ep, parsed_, TARGET);
  std::string text(ep.scheme());
  text += "://";
  text += ep.encoded_authority();
  text += path;
  auto assembled = base::parse_absolute_uri_whole_host(text);
  if (!assembled) {
    return base::err(
        HttpError(HttpError::Kind::InvalidUriParts, klt_tamber_http::UriError(assembled.error())));
  }
  parsed_ = std::move(*assembled);
  normalize(parsed_);
  as_string_ = display_of(parsed_, text);
  return {};
}

void Uri::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Uri")
      .field("as_string", as_string_)
      .field_with("parsed",
                  [&](base::Formatter& g) { g.debug_tuple("H0").field(base::Verbatim{as_string_}).finish(); })
      .finish();
}

}  // namespace klt_tamber_runtime_api::http
