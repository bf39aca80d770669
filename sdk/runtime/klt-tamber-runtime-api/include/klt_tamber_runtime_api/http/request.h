#pragma once
// The outgoing HTTP request: what serializers produce, interceptors and signers edit, the endpoint
// step points at the resolved endpoint and a transport sends.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/http/error.h"
#include "klt_tamber_runtime_api/http/extensions.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_runtime_api/http/uri.h"
#include "klt_tamber_types/body.h"

namespace klt_tamber_runtime_api::http {

using klt_tamber_types::body::SdkBody;

// A request taken apart; method and extensions are not part of it.
struct RequestParts {
  Uri uri;
  Headers headers;
  SdkBody body;
};

class Request {
 public:
  // GET "/" with an empty body.
  Request();
  // The method is one of the standard ones or an extension token; the URI text must be valid (the
  // callers pass fixed or encoded text): both are checked by assertion.
  Request(std::string method, std::string_view uri, SdkBody body = SdkBody::empty());
  Request(std::string method, Uri uri, SdkBody body = SdkBody::empty());
  [[nodiscard]] static base::Result<Request, HttpError> try_new(std::string method, std::string_view uri,
                                                                SdkBody body = SdkBody::empty());
  Request(Request&&) noexcept = default;
  Request& operator=(Request&&) noexcept = default;

  // "GET", "POST", ... or the extension method's own text.
  std::string_view method() const { return method_; }
  const Uri& uri() const { return uri_; }
  Uri& uri_mut() { return uri_; }
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  SdkBody& body() { return body_; }
  const SdkBody& body() const { return body_; }
  Extensions& extensions() { return extensions_; }
  const Extensions& extensions() const { return extensions_; }
  SdkBody take_body() { return std::exchange(body_, SdkBody::taken_body()); }

  // Same URI, method and headers (names, values, marks and order) with a copy of the body, and no
  // extensions: they are never copied. Nothing when the body cannot be copied.
  std::optional<Request> try_clone() const;
  RequestParts into_parts() &&;

  // Body bytes never show here: bodies of sign-in calls carry secrets. Credential headers show as
  // `Sensitive`.
  void debug_fmt(base::Formatter& f) const;

 private:
  std::string method_;
  Uri uri_;
  Headers headers_;
  SdkBody body_;
  Extensions extensions_;
};

}  // namespace klt_tamber_runtime_api::http
