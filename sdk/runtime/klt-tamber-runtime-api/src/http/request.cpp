/*
 * Builds HTTP requests and responses, checks their parts and renders them for debugging. The
 * public constructors treat a bad method, URI or status as a caller defect and end in base::fatal,
 * while the try_new functions hand back an HttpError for the parts they parse themselves. Debug
 * output wraps each body in Redacted, so body bytes stay out of logs.
 */
#include "klt_tamber_runtime_api/http/request.h"

#include "base/fatal.h"
#include "klt_tamber_runtime_api/http/response.h"

namespace klt_tamber_runtime_api::http {

namespace {

bool valid_method(std::string_view m) {
  if (m.empty()) return false;
  // A method is a token; header_name checks the same character set.
  return header_name(m).has_value();
}

Uri checked_uri(std::string_view text) {
  auto u = Uri::try_from(text);
  if (!u) base::fatal("request URI must be valid: " + base::debug(u.error()));
  return std::move(*u);
}

}  // namespace

Request::Request() : Request("GET", "/") {}

Request::Request(std::string method, std::string_view uri, SdkBody body)
    : Request(std::move(method), checked_uri(uri), std::move(body)) {}

Request::Request(std::string method, Uri uri, SdkBody body)
    : method_(std::move(method)), uri_(std::move(uri)), body_(std::move(body)) {
  if (!valid_method(method_)) base::fatal("valid");
}

// An invalid URI comes back as an error, but the method is still checked by the constructor: an
// empty method or one that is not a token aborts here too.
base::Result<Request, HttpError> Request::try_new(std::string method, std::string_view uri, SdkBody body) {
  auto u = Uri::try_from(uri);
  if (!u) return base::err(std::move(u).error());
  return Request(std::move(method), std::move(*u), std::move(body));
}

// Gives nullopt when the body cannot be copied. Headers are assigned afterwards because the
// constructor takes none; extensions are not carried over, so the clone starts with fresh ones.
std::optional<Request> Request::try_clone() const {
  auto body = body_.try_clone();
  if (!body) return std::nullopt;
  Request r(method_, uri_, std::move(*body));
  r.headers_ = headers_;
  return r;
}

RequestParts Request::into_parts() && {
  return RequestParts{std::move(uri_), std::move(headers_), std::move(body_)};
}

void Request::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Request")
      .field("method", method_)
      .field("uri", uri_)
      .field("headers", headers_)
      .field("body", klt_tamber_types::body::Redacted{body_})
      .field("extensions", extensions_)
      .finish();
}

namespace {
StatusCode checked_status(uint16_t s) {
  auto c = StatusCode::try_from(s);
  if (!c) base::fatal("status code must be from 100 to 999");
  return *c;
}
}  // namespace

Response::Response(uint16_t status, SdkBody body) : status_(checked_status(status)), body_(std::move(body)) {}

// Headers are checked before the status, so when both are bad the caller gets the header error.
base::Result<Response, HttpError> Response::try_new(uint16_t status, std::vector<HeaderField> headers,
                                                    SdkBody body) {
  auto h = Headers::try_from(std::move(headers));
  if (!h) return base::err(std::move(h).error());
  auto s = StatusCode::try_from(status);
  if (!s) return base::err(std::move(s).error());
  return Response(*s, std::move(*h), std::move(body));
}

void Response::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Response")
      .field("status", status_)
      .field("headers", headers_)
      .field("body", klt_tamber_types::body::Redacted{body_})
      .field("extensions", extensions_)
      .finish();
}

}  // namespace klt_tamber_runtime_api::http
