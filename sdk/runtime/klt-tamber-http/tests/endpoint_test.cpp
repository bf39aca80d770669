#include "klt_tamber_http/endpoint.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

#include "base/log.h"
#include "klt_tamber_http/endpoint/error.h"

using namespace klt_tamber_http::endpoint;

namespace {
boost::urls::url parse(std::string_view s) { return boost::urls::url(*boost::urls::parse_uri_reference(s)); }
}  // namespace

TEST(ApplyEndpoint, JoinsPaths) {
  struct Case {
    const char* request;
    const char* endpoint;
    const char* expected;
  };
  for (const Case& c : {Case{"/creds?id=1", "http://169.254.170.2", "http://169.254.170.2/creds?id=1"},
                        Case{"/op", "https://a.b/base/", "https://a.b/base/op"},
                        Case{"op", "https://a.b/base", "https://a.b/base/op"},
                        Case{"https://ignored.example/x?y=2", "https://a.b:8443", "https://a.b:8443/x?y=2"},
                        Case{"", "https://a.b/base", "https://a.b/base/"}}) {
    auto uri = parse(c.request);
    ASSERT_TRUE(apply_endpoint(uri, parse(c.endpoint))) << c.request;
    EXPECT_EQ(uri.buffer(), c.expected) << c.request;
  }
}

TEST(ApplyEndpoint, DropsEndpointQueryWithWarning) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  auto uri = parse("/op");
  ASSERT_TRUE(apply_endpoint(uri, parse("https://a.b/base?x=1")));
  EXPECT_EQ(uri.buffer(), "https://a.b/base/op");
  const auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "query specified in endpoint will be ignored during endpoint resolution");
  ASSERT_NE(events[0].field("query"), nullptr);
  EXPECT_NE(events[0].field("query")->find("x=1"), std::string::npos);
}

TEST(ApplyEndpoint, PrefixAndFailures) {
  auto uri = parse("/op");
  const EndpointPrefix data("data.");
  ASSERT_TRUE(apply_endpoint(uri, parse("https://a.b"), &data));
  EXPECT_EQ(uri.buffer(), "https://data.a.b/op");

  for (const char* no_scheme : {"//a.b/x", "/just/a/path"}) {
    auto untouched = parse("/op");
    auto r = apply_endpoint(untouched, parse(no_scheme));
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<InvalidEndpointError::EndpointMustHaveScheme>(r.error().kind()));
    EXPECT_EQ(base::debug(r.error()), "InvalidEndpointError { kind: EndpointMustHaveScheme }");
    EXPECT_EQ(untouched.buffer(), "/op");
  }

  const EndpointPrefix bad("bad host.");
  auto untouched = parse("/op");
  auto r = apply_endpoint(untouched, parse("https://a.b"), &bad);
  ASSERT_FALSE(r);
  const auto* kind = std::get_if<InvalidEndpointError::FailedToConstructAuthority>(&r.error().kind());
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->authority, "bad host.a.b");
  EXPECT_NE(r.error().source(), nullptr);
  EXPECT_EQ(untouched.buffer(), "/op");
}

TEST(ResolveEndpointError, MessageAndSource) {
  using klt_tamber_http::endpoint::error::ResolveEndpointError;
  const auto e = ResolveEndpointError::message("a required field was missing");
  EXPECT_EQ(e.display(), "a required field was missing");
  EXPECT_EQ(e.source(), nullptr);
  EXPECT_EQ(base::debug(e),
            R"(ResolveEndpointError { message: "a required field was missing", source: None })");
  const auto with = ResolveEndpointError::message("outer").with_source(base::StringError("inner"));
  ASSERT_NE(with.source(), nullptr);
  EXPECT_EQ(with.source()->display(), "inner");
}
