/*
 * Checks a response body against its announced length, from the parts up to the whole. A wrapper
 * counts the bytes it passes on and compares at the end, a parser turns the header values into an
 * expected length, and the interceptor joins them: its request hook leaves a marker in the config
 * bag for GET, and its response hook wraps the body. A mismatch appears only as a read error, so
 * the tests read bodies to their end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_reading.h"
#include "harness.h"
#include "klt_tamber_runtime/client/http/body/content_length_enforcement.h"

namespace {

using namespace klt_tamber_runtime::client::http::body::content_length_enforcement;
using body_reading::chunks;
using body_reading::context_with;
using body_reading::read_all;
using harness::ConfigBag;
using harness::Request;
using harness::Response;
using harness::SdkBody;
namespace ctxns = harness::ctxns;

TEST(ContentLengthEnforcingBody, ComparesAtTheEnd) {
  struct Case {
    std::vector<std::string> chunks;
    std::optional<std::string> error;
  };
  // The comparison waits for the end of the stream, so an overlong body reports its full total, 10
  // + 2 = 12. A stream without chunks is still compared and fails with 0 bytes.
  const std::vector<Case> cases = {
      {{"01234", "56789"}, std::nullopt},
      {{"0123", "456"}, "Invalid Content-Length: Expected 10 bytes but 7 bytes were received"},
      {{"0123456789", "ab"}, "Invalid Content-Length: Expected 10 bytes but 12 bytes were received"},
      {{}, "Invalid Content-Length: Expected 10 bytes but 0 bytes were received"},
  };
  for (const auto& c : cases) {
    auto body = ContentLengthEnforcingBody::wrap(chunks(c.chunks), 10);
    auto read = read_all(body);
    std::string all;
    for (const auto& s : c.chunks) all += s;
    // Every byte is handed on, also those past the announced length.
    EXPECT_EQ(read.bytes, all);
    EXPECT_EQ(read.error, c.error);
  }
  EXPECT_EQ(base::debug(ContentLengthError(100, 80)), "ContentLengthError { expected: 100, received: 80 }");
}

TEST(ContentLengthEnforcingBody, ARebuiltCopyCountsFromZero) {
  auto body = ContentLengthEnforcingBody::wrap(SdkBody::from(std::string("hello")), 5);
  auto copy = body.try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(read_all(body).error, std::nullopt);
  EXPECT_EQ(read_all(*copy).error, std::nullopt);
  // Cloned after the original was read to its end. A count carried over would reach 10 for an
  // announced 5 and turn the read into an error.
  auto again = body.try_clone();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(read_all(*again).bytes, "hello");
  // A stream from the network cannot be rebuilt, wrapped or not.
  EXPECT_FALSE(ContentLengthEnforcingBody::wrap(chunks({"x"}), 1).try_clone().has_value());
}

TEST(ContentLengthEnforcingBody, PassesTrailersOnWithoutComparing) {
  // The three data bytes meet the announced 3 exactly, so counting the trailer as well would make
  // this fail.
  auto body = ContentLengthEnforcingBody::wrap(chunks({"abc"}, {{"x-checksum", "1"}}), 3);
  EXPECT_EQ(read_all(body).error, std::nullopt);
  // Trailers are requested after the data has been drained. The outer result says whether that
  // worked and the inner optional whether there were any, hence the two checks.
  auto trailers = harness::run(body.trailers());
  ASSERT_TRUE(trailers.has_value());
  ASSERT_TRUE(trailers->has_value());
  EXPECT_EQ((**trailers)[0].first, "x-checksum");
}

TEST(ExtractContentLength, ReadsOneUnsignedDecimal) {
  struct Case {
    std::vector<std::string> values;
    std::optional<uint64_t> length;
    std::optional<std::string> error;
  };
  // A missing header is not an error and yields no length. The largest 64-bit value is accepted
  // and one more overflows. Two headers are refused even when they agree, and surrounding space is
  // not trimmed.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{"10"}, 10, std::nullopt},
      {{"+5"}, 5, std::nullopt},
      {{"18446744073709551615"}, UINT64_MAX, std::nullopt},
      {{"18446744073709551616"}, std::nullopt, "number too large to fit in target type"},
      {{"-5"}, std::nullopt, "invalid digit found in string"},
      {{"5a"}, std::nullopt, "invalid digit found in string"},
      {{" 5"}, std::nullopt, "invalid digit found in string"},
      {{"+"}, std::nullopt, "invalid digit found in string"},
      {{""}, std::nullopt, "cannot parse integer from empty string"},
      {{"5", "5"}, std::nullopt, "Found multiple content length headers. This is invalid"},
  };
  for (const auto& c : cases) {
    klt_tamber_runtime_api::http::Headers headers;
    // append keeps repeated values side by side, which the duplicate case depends on; insert would
    // leave just the last one.
    for (const auto& v : c.values) headers.append("content-length", v);
    auto got = extract_content_length(headers);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.values.size();
      EXPECT_EQ(got.error()->display(), *c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error()->display();
      // The successful result is itself optional, so this also checks that an absent header gives
      // no length.
      EXPECT_EQ(*got, c.length);
    }
  }
}

struct Exchange {
  std::string method = "GET";
  uint16_t status = 200;
  std::vector<std::string> lengths;  // "content-length" values
  std::vector<std::string> body = {"0123456"};
};

// Runs both hooks over one exchange and reads the response body.
body_reading::Read exchange(const Exchange& x, ConfigBag& bag) {
  EnforceContentLengthInterceptor interceptor;
  auto components = *fakes::complete_builder("test").build();
  Response response(x.status, chunks(x.body));
  for (const auto& v : x.lengths) response.headers().append("content-length", v);
  auto ctx = context_with(Request(x.method, "https://example.com/"), std::move(response));
  ctxns::RequestView request_view(ctx);
  // This hook must run first, because it stores the marker that lets the response hook act. EXPECT
  // is used since the function returns a value, which rules out gtest's ASSERT macros.
  EXPECT_TRUE(interceptor.read_before_transmit(request_view, components, bag).has_value());
  ctxns::ResponseViewMut response_view(ctx);
  EXPECT_TRUE(interceptor.modify_before_deserialization(response_view, components, bag).has_value());
  // The body is fetched from the context again because the response hook may have replaced it with
  // the wrapped one.
  return read_all(ctx.response_mut()->body());
}

TEST(EnforceContentLengthInterceptor, ChecksOnlyGetResponsesThatAnnounceALength) {
  const std::string short_by_3 = "Invalid Content-Length: Expected 10 bytes but 7 bytes were received";
  struct Case {
    Exchange x;
    std::optional<std::string> error;
  };
  // The method comparison is case-sensitive, so "get" is not enforced. An error status such as 500
  // is checked like a success. A length that is negative or given twice is ignored, and the body
  // then passes unchecked.
  const std::vector<Case> cases = {
      {{.method = "GET", .status = 200, .lengths = {"10"}, .body = {"0123456"}}, short_by_3},
      {{.method = "GET", .status = 200, .lengths = {"7"}, .body = {"0123", "456"}}, std::nullopt},
      {{.method = "GET", .status = 500, .lengths = {"10"}, .body = {"0123456"}}, short_by_3},
      {{.method = "HEAD", .status = 200, .lengths = {"10"}, .body = {}}, std::nullopt},
      {{.method = "POST", .status = 200, .lengths = {"10"}, .body = {"0123456"}}, std::nullopt},
      {{.method = "PUT", .status = 200, .lengths = {"10"}, .body = {"0123456"}}, std::nullopt},
      {{.method = "get", .status = 200, .lengths = {"10"}, .body = {"0123456"}}, std::nullopt},
      {{.method = "GET", .status = 200, .lengths = {}, .body = {"0123456"}}, std::nullopt},
      {{.method = "GET", .status = 200, .lengths = {"-10"}, .body = {"0123456"}}, std::nullopt},
      {{.method = "GET", .status = 200, .lengths = {"10", "10"}, .body = {"0123456"}}, std::nullopt},
      // Statuses that never carry a body are not held to the length they announce.
      {{.method = "GET", .status = 304, .lengths = {"10"}, .body = {}}, std::nullopt},
      {{.method = "GET", .status = 204, .lengths = {"10"}, .body = {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A marker left behind by an earlier GET would switch on the check for a later POST, so each
    // case starts with an empty bag.
    ConfigBag bag;
    auto read = exchange(c.x, bag);
    EXPECT_EQ(read.error, c.error) << c.x.method << " " << c.x.status;
    // The marker depends on the method alone: it is set before a response is considered, even when
    // no usable length follows.
    EXPECT_EQ(bag.load<EnableContentLengthEnforcement>() != nullptr, c.x.method == "GET") << c.x.method;
  }
}

TEST(EnforceContentLengthInterceptor, WarnsAboutAHeaderItCannotUse) {
  // Two of the three expected lines are at trace level, so a higher capture level would lose them.
  base::log::ScopedCapture capture(base::log::Level::Trace);
  ConfigBag bag;
  exchange({.method = "GET", .status = 200, .lengths = {"10", "10"}, .body = {"x"}}, bag);
  exchange({.method = "GET", .status = 200, .lengths = {}, .body = {"x"}}, bag);
  // The announced length of 1 matches the body "x", so this exchange shows the wrapping message
  // without a length error.
  exchange({.method = "GET", .status = 200, .lengths = {"1"}, .body = {"x"}}, bag);
  std::vector<std::string> seen;
  for (const auto& e : capture.sink().events()) {
    if (e.target != TARGET) continue;
    std::string line = std::string(base::log::level_name(e.level)) + " " + e.message;
    // Fields are kept apart from the message text, so they are appended as key=value to make the
    // parse error and the expected length part of the comparison.
    for (const auto& [k, v] : e.fields) line += " " + k + "=" + v;
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "WARN could not parse content length from content-length header. This header will be "
                      "ignored err=Found multiple content length headers. This is invalid",
                      "TRACE No content length header was set. Will not validate content length",
                      "TRACE Wrapping response body in content-length enforcement. expected_length=1",
                  }));
}

TEST(EnforceContentLengthRuntimePlugin, ContributesTheInterceptor) {
  EnforceContentLengthRuntimePlugin plugin;
  EXPECT_EQ(base::debug(plugin), "EnforceContentLengthRuntimePlugin");
  EXPECT_EQ(plugin.order(), klt_tamber_runtime_api::client::runtime_plugin::PluginOrder::Overrides);
  EXPECT_FALSE(plugin.config().has_value());
  // The builder passed in is named "current", while the one that comes back is named
  // "EnforceContentLength", which shows that the plugin answers with its own builder.
  auto contributed = plugin.runtime_components(harness::RuntimeComponentsBuilder("current"));
  const auto& builder = contributed.get();
  EXPECT_EQ(builder.builder_name(), "EnforceContentLength");
  // Asserted and not just expected, because the lines below index the first element.
  ASSERT_EQ(builder.interceptors().size(), 1u);
  EXPECT_EQ(builder.interceptors()[0].value.name(), "EnforceContentLength");
  EXPECT_EQ(base::debug(builder.interceptors()[0].value.interceptor()), "EnforceContentLengthInterceptor");
  EXPECT_EQ(base::debug(EnableContentLengthEnforcement{}), "EnableContentLengthEnforcement");
}

}  // namespace
