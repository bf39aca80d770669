/*
 * Exercises the request side and the response side of the HTTP types with literal inputs and exact
 * expected text. Most of the detail lies in Uri::set_endpoint, which takes scheme, authority and
 * base path from the endpoint and keeps the path and query of the request. Request and Response
 * then combine a URI or status with headers, a body and a per-type extension store, and the tests
 * fix what a clone carries over and which inputs make construction fail. Failures come back as
 * HttpError values, compared by kind or display text.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "klt_tamber_runtime_api/client/connection.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using klt_tamber_runtime_api::http::HeaderField;
using klt_tamber_runtime_api::http::HttpError;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_runtime_api::http::SdkBody;
using klt_tamber_runtime_api::http::StatusCode;
using klt_tamber_runtime_api::http::Uri;

TEST(Uri, SetEndpointMergesPaths) {
  struct Case {
    const char* request;
    const char* endpoint;
    const char* expected;
  };
  // At most one slash is taken from the end of the base path and one from the start of the request
  // path, and then one is put between them. So /base// with /op gives /base/ + / + op = /base//op,
  // and /base/ with //op gives /base + / + /op, the same result. An absolute request URI loses its
  // own scheme and authority, and one with only an authority has no path to add, which leaves
  // /base/.
  const Case cases[] = {
      {"/op?x=1", "https://svc.example/base/", "https://svc.example/base/op?x=1"},
      {"/", "https://svc.example/base", "https://svc.example/base/"},
      {"/op", "https://svc.example", "https://svc.example/op"},
      {"/op", "https://svc.example/base//", "https://svc.example/base//op"},
      {"//op", "https://svc.example/base/", "https://svc.example/base//op"},
      {"https://old.example:8443/op?a=b", "http://user@svc.example:8080/v1",
       "http://user@svc.example:8080/v1/op?a=b"},
      {"old.example:443", "https://svc.example/base", "https://svc.example/base/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto uri = Uri::try_from(c.request);
    ASSERT_TRUE(uri) << base::debug(uri.error());
    ASSERT_TRUE(uri->set_endpoint(c.endpoint));
    EXPECT_EQ(uri->as_string(), c.expected);
    // The text and the parsed form must change together; a stale parsed form would still point at
    // the old host.
    EXPECT_EQ(uri->parsed().buffer(), c.expected);
  }
}

TEST(Uri, AnEndpointQueryIsDroppedWithAWarning) {
  // The capture has to exist before set_endpoint runs, or the warning would not be recorded in it.
  base::log::ScopedCapture capture;
  auto uri = *Uri::try_from("/op?own=1");
  ASSERT_TRUE(uri.set_endpoint("https://svc.example/base?a=b"));
  EXPECT_EQ(uri.as_string(), "https://svc.example/base/op?own=1");
  const auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].line(),
            "WARN klt_tamber_runtime_api::http::request: query specified in endpoint will be ignored during "
            "endpoint resolution query=\"a=b\"");
}

TEST(Uri, SetEndpointFailuresLeaveTheUriAlone) {
  struct Case {
    const char* endpoint;
    HttpError::Kind kind;
    const char* display;
  };
  // The second endpoint lacks both scheme and authority yet reports the authority, so that check
  // wins over the scheme check. The first one parses as host and port, which is why it fails for
  // its scheme and not as an invalid URI.
  const Case cases[] = {
      {"svc.example:443", HttpError::Kind::MissingScheme, "endpoint must contain scheme"},
      {"/just/a/path", HttpError::Kind::MissingAuthority, "endpoint must contain authority"},
      {"not a uri", HttpError::Kind::InvalidUri, "endpoint is not a valid URI"},
      {"https://bad host/", HttpError::Kind::InvalidUri, "endpoint is not a valid URI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // Each case starts from a fresh URI with a path and a query, so a partial update by a failed
    // call would show in the final comparison.
    auto uri = *Uri::try_from("/op?x=1");
    auto r = uri.set_endpoint(c.endpoint);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(uri.as_string(), "/op?x=1");
  }
  EXPECT_NE(Uri::try_from("https://bad host/").error().source(), nullptr)
      << "the parser's error is the source";
}

TEST(Request, TryCloneCopiesAllButExtensions) {
  Request r("PUT", "https://svc.example/op?x=1", SdkBody::from(std::string("payload")));
  r.headers().append("x-a", "1");
  // A second value under the same name lets the comparison of debug text below notice a clone that
  // loses repeated values or their order.
  r.headers().append("x-a", "2");
  r.headers().insert("x-b", "3");
  r.extensions().insert(klt_tamber_runtime_api::client::connection::CaptureTamberConnection());
  auto clone = r.try_clone();
  ASSERT_TRUE(clone.has_value());
  EXPECT_EQ(clone->method(), "PUT");
  EXPECT_EQ(clone->uri(), r.uri());
  EXPECT_EQ(base::debug(clone->headers()), base::debug(r.headers()));
  EXPECT_EQ(clone->body().bytes(), "payload");
  EXPECT_EQ(clone->extensions().len(), 0u);
  EXPECT_EQ(r.extensions().len(), 1u);

  // A streamed body makes try_clone return nothing at all, so a caller has to handle the empty
  // result before it plans to send the request again.
  Request streamed("POST", "/op", fakes::stream_body({"once"}));
  EXPECT_FALSE(streamed.try_clone().has_value());

  // into_parts consumes the request, so this comes after the last check that reads r.
  auto parts = std::move(r).into_parts();
  EXPECT_EQ(parts.uri.as_string(), "https://svc.example/op?x=1");
  EXPECT_EQ(parts.headers.get("x-b"), "3");
  EXPECT_FALSE(Request::try_new("GET", "not a uri"));
}

TEST(Extensions, OneValuePerType) {
  klt_tamber_runtime_api::http::Extensions e;
  e.insert(std::string("first"));
  // The store is keyed by type, so the second string replaces the first and three inserts leave
  // two entries.
  e.insert(std::string("second"));
  e.insert(7);
  EXPECT_EQ(e.len(), 2u);
  EXPECT_EQ(*e.get<std::string>(), "second");
  EXPECT_EQ(*e.get<int>(), 7);
  // A type that was not stored reads as a null pointer, so callers must test the result before
  // using it.
  EXPECT_EQ(e.get<double>(), nullptr);
  EXPECT_TRUE(e.remove<int>());
  EXPECT_EQ(e.len(), 1u);
}

TEST(Response, StatusRangeAndEngineHeaders) {
  // Both ends of the range are accepted: 100 and 999 pass, 99 and 1000 fail.
  EXPECT_TRUE(StatusCode::try_from(100));
  EXPECT_TRUE(StatusCode::try_from(999));
  for (uint16_t bad : {0, 99, 1000}) {
    auto s = StatusCode::try_from(bad);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "invalid HTTP status code");
  }
  EXPECT_EQ(base::debug(*StatusCode::try_from(204)), "StatusCode(204)");

  auto ok = Response::try_new(204, {}, SdkBody::empty());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status(), 204);
  EXPECT_TRUE(ok->headers().empty());
  EXPECT_EQ(base::debug(*ok),
            "Response { status: StatusCode(204), headers: Headers { headers: {} }, body: SdkBody { inner: "
            "Once(None), retryable: true }, extensions: Extensions { extensions_02x: Extensions { .. }, "
            "extensions_1x: Extensions { .. } } }");

  // try_new converts the raw fields itself, so one header that is not UTF-8 fails the whole
  // response, and the error names that header.
  auto bad = Response::try_new(200, {HeaderField{"x-custom", klt_tamber_types::Bytes(std::string("\xFF"))}},
                               SdkBody::empty());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "header `x-custom=\xEF\xBF\xBD` contains non-UTF8 octet at index 0");
}

}  // namespace
