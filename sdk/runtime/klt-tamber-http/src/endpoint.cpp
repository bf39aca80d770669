#include "klt_tamber_http/endpoint.h"

#include <boost/url/parse.hpp>

#include "base/log.h"
#include "base/url.h"
#include "klt_tamber_http/uri_error.h"

namespace klt_tamber_http::endpoint {

std::string InvalidEndpointError::display() const {
  if (std::holds_alternative<EndpointMustHaveScheme>(kind_)) return "endpoint must contain a valid scheme";
  if (std::holds_alternative<FailedToConstructAuthority>(kind_))
    return "endpoint must contain a valid authority";
  return "failed to construct URI";
}

void InvalidEndpointError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("InvalidEndpointError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    if (std::holds_alternative<EndpointMustHaveScheme>(kind_)) {
                      g.write("EndpointMustHaveScheme");
                    } else if (const auto* a = std::get_if<FailedToConstructAuthority>(&kind_)) {
                      g.debug_struct("FailedToConstructAuthority")
                          .field("authority", a->authority)
                          .field("source", a->source)
                          .finish();
                    } else {
                      g.debug_struct("FailedToConstructUri")
                          .field("source", std::get<FailedToConstructUri>(kind_).source)
                          .finish();
                    }
                  })
      .finish();
}

const base::Error* InvalidEndpointError::source() const {
  if (const auto* a = std::get_if<FailedToConstructAuthority>(&kind_)) return a->source.get();
  if (const auto* u = std::get_if<FailedToConstructUri>(&kind_)) return u->source.get();
  return nullptr;
}

std::string merge_path_and_query(boost::urls::url_view endpoint, boost::urls::url_view request,
                                 std::string_view log_target) {
  if (endpoint.has_query()) {
    BASE_WARN(log_target, "query specified in endpoint will be ignored during endpoint resolution",
              base::log::f("query", std::string(endpoint.encoded_query())));
  }
  std::string_view base_path = endpoint.encoded_path();
  if (base_path.empty()) base_path = "/";
  std::string tail;
  if (request.has_scheme() || !request.has_authority()) {
    tail = request.encoded_path();
    if (request.has_query()) {
      tail += '?';
      tail += request.encoded_query();
    }
    if (tail.empty()) tail = "/";
  }
  std::string_view rest = tail;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (base_path.ends_with('/')) base_path.remove_suffix(1);
  std::string out(base_path);
  out += '/';
  out += rest;
  return out;
}

base::Result<void, InvalidEndpointError> apply_endpoint(boost::urls::url& uri, boost::urls::url_view endpoint,
                                                        const EndpointPrefix* prefix) {
  using E = InvalidEndpointError;
  std::string authority =
      endpoint.has_authority() ? std::string(endpoint.encoded_authority()) : std::string();
  if (prefix != nullptr && !prefix->as_str().empty()) authority.insert(0, prefix->as_str());
  if (auto parsed = base::parse_authority_whole_host(authority); !parsed) {
    return base::err(E(E::FailedToConstructAuthority{authority, UriError(parsed.error())}));
  }
  if (!endpoint.has_scheme()) return base::err(E(E::EndpointMustHaveScheme{}));
  const std::string path = merge_path_and_query(endpoint, uri, "klt_tamber_http::endpoint");
  std::string text(endpoint.scheme());
  text += "://";
  text += authority;
  text += path;
  auto assembled = base::parse_uri_whole_host(text);
  if (!assembled) return base::err(E(E::FailedToConstructUri{UriError(assembled.error())}));
  uri = boost::urls::url(*assembled);
  return {};
}

}  // namespace klt_tamber_http::endpoint
