// Invocation id, request information, recursion detection and service clock skew.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/log.h"
#include "klt_runtime/invocation_id.h"
#include "klt_runtime/recursion_detection.h"
#include "klt_runtime/request_info.h"
#include "klt_runtime/service_clock_skew.h"
#include "klt_runtime_testing/support.h"
#include "klt_tamber_runtime_api/client/retries.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"

namespace {

using namespace runtime_test;
using klt_runtime::service_clock_skew::ServiceClockSkew;

// Calls single interceptor hooks directly, with no orchestrator around them, and checks the header
// or config entry that each leaves behind. A test builds a context, wraps it in a view, and passes
// it with components and a ConfigBag to the hook. The bag carries state from one hook to another:
// the id stored before the retry loop is the one written on each attempt, and the clock skew
// measured from a response is an input to the ttl in the request information. Where time matters
// it comes from components(), so the expected values are fixed.
TEST(InvocationId, FormatAndOnePerInvocation) {
  klt_runtime::invocation_id::InvocationIdInterceptor i;
  auto rc = components();
  std::set<std::string> seen;
  for (int invocation = 0; invocation < 50; ++invocation) {
    // Each invocation has a new bag but shares the interceptor, so the ids compared in seen come
    // from one generator.
    ConfigBag bag;
    auto ctx = context();
    cx::RequestViewMut view(ctx);
    ASSERT_TRUE(i.modify_before_retry_loop(view, rc, bag));
    const auto* id = bag.load<klt_runtime::invocation_id::InvocationId>();
    ASSERT_NE(id, nullptr);
    const std::string& s = id->value;
    ASSERT_EQ(s.size(), 36u);
    for (size_t p = 0; p < s.size(); ++p) {
      // The dashes split 36 characters into groups of 8, 4, 4, 4 and 12, the text form of a UUID.
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        EXPECT_EQ(s[p], '-');
      } else {
        EXPECT_TRUE((s[p] >= '0' && s[p] <= '9') || (s[p] >= 'a' && s[p] <= 'f')) << s;
      }
    }
    // Character 14 is the UUID's version digit. Character 19 carries the variant in its top two
    // bits, binary 10, which leaves 8, 9, a or b.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << s;
    EXPECT_TRUE(seen.insert(s).second);
    // Every attempt appends the same id once, next to any value already there.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // The attempt gets a new request but the same bag. A reused request would already hold the
      // id from the attempt before, and the count of two would be wrong.
      auto actx = context();
      actx.request_mut()->headers().append("blv-sdk-invocation-id", std::string("caller's"));
      cx::RequestViewMut av(actx);
      ASSERT_TRUE(i.modify_before_transmit(av, rc, bag));
      auto all = actx.request()->headers().get_all("blv-sdk-invocation-id");
      ASSERT_EQ(all.size(), 2u);
      EXPECT_EQ(all[1], s);
    }
  }
}

TEST(InvocationId, SeededGeneratorIsDeterministic) {
  // The wyrand steps from a known state, laid out little-endian with the version bits set.
  uint64_t st = 0;
  // Initialisers in one declaration run from left to right, so a is the first step of the
  // generator and b the second.
  uint64_t a = klt_runtime::invocation_id::wyrand(st), b = klt_runtime::invocation_id::wyrand(st);
  auto g = klt_runtime::invocation_id::DefaultInvocationIdGenerator::with_seed(0);
  std::string id = (*g.generate())->value;
  // Gives byte i of the sixteen: 0 to 7 come from a and 8 to 15 from b, lowest byte first. Byte 6
  // is a shifted right by 48, and byte 9 is b shifted right by 8.
  auto byte = [&](int i) {
    return static_cast<unsigned>((i < 8 ? a >> (8 * i) : b >> (8 * (i - 8))) & 0xFF);
  };
  char first[3];
  std::snprintf(first, sizeof first, "%02x", byte(0));
  EXPECT_EQ(id.substr(0, 2), first);
  char v[3];
  // Byte 6 lands at characters 14 and 15, after six bytes and two dashes. Its low half is kept and
  // its high half becomes 4, so 0xAB would be written as 4b.
  std::snprintf(v, sizeof v, "%02x", (byte(6) & 0x0F) | 0x40);
  EXPECT_EQ(id.substr(14, 2), v);
  // The generator's state moves on with each call, so a fixed seed repeats the sequence and not a
  // single id.
  EXPECT_NE((*g.generate())->value, id);
}

TEST(RequestInfo, Pairs) {
  using klt_tamber_types::timeout::TimeoutConfig;
  // A false or empty field means that the entry is left out of the bag, not stored with a zero
  // value.
  struct Row {
    bool attempts;
    bool retry;
    std::optional<base::Duration> read_timeout;
    std::optional<base::Duration> skew;
    const char* value;
  };
  const auto d = base::Duration::from_millis;
  // The ttl needs both the read timeout and the skew; with one of them it is left out. In the
  // fourth row 03:04:05.678 plus 5 s plus 1.5 s is 03:04:12.178, and the fraction is dropped.
  // Without a recorded attempt the number is 0, and max appears just when there is a retry config.
  const Row rows[] = {
      {true, true, std::nullopt, std::nullopt, "attempt=1; max=3"},
      {true, false, std::nullopt, std::nullopt, "attempt=1"},
      {false, false, std::nullopt, std::nullopt, "attempt=0"},
      {true, true, d(5000), d(1500), "ttl=20240102T030412Z; attempt=1; max=3"},
      {true, true, d(5000), std::nullopt, "attempt=1; max=3"},
      {true, true, std::nullopt, d(1500), "attempt=1; max=3"},
  };
  // 2024-01-02 03:04:05.678 UTC
  auto rc = components(at(1704164645, 678000000));
  for (const Row& row : rows) {
    ConfigBag bag;
    if (row.attempts) bag.interceptor_state().store_put(api::retries::RequestAttempts{1});
    if (row.retry) bag.interceptor_state().store_put(klt_tamber_types::retry::RetryConfig::standard());
    if (row.read_timeout) {
      TimeoutConfig t;
      t.read_timeout = TimeoutConfig::Timeout::set(*row.read_timeout);
      bag.interceptor_state().store_put(t);
    }
    if (row.skew) bag.interceptor_state().store_put(ServiceClockSkew{*row.skew});
    auto ctx = context();
    // The old value must be replaced, not joined by a second one, which is why the check below
    // compares the full list of values.
    ctx.request_mut()->headers().insert("blv-sdk-request", std::string("stale"));
    cx::RequestViewMut view(ctx);
    ASSERT_TRUE(klt_runtime::request_info::RequestInfoInterceptor().modify_before_transmit(view, rc, bag));
    EXPECT_EQ(ctx.request()->headers().get_all("blv-sdk-request"), std::vector<std::string_view>{row.value});
  }
}

// A missing time source is an error even with no timeout or skew in the bag, so no ttl would have
// been written. The second half shows that a line break in a pair is refused when the header value
// is made.
TEST(RequestInfo, Failures) {
  ConfigBag bag;
  auto ctx = context();
  cx::RequestViewMut view(ctx);
  auto r = klt_runtime::request_info::RequestInfoInterceptor().modify_before_transmit(
      view, components(std::nullopt), bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "A timesource must be provided");
  auto bad = klt_runtime::request_info::RequestPairs().with_pair("k", "a\nb").try_into_header_value();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), klt_tamber_runtime_api::http::HttpError::Kind::InvalidHeaderValue);
}

TEST(RecursionDetection, Table) {
  using Env = klt_types::os_shim_internal::Env;
  // An empty want means that the header must be absent; the hook itself succeeds in each row.
  struct Row {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> existing;
    std::optional<std::string> want;
  };
  const std::string fn = "KLT_Zephry_FUNCTION_NAME", id = "_X_BLVN_TRACE_ID";
  // Both variables must be set, though the function name may be empty. Control characters and
  // non-ASCII bytes are percent-encoded while an existing % stays as it is, so a newline becomes
  // %0A and %41 is not encoded again. A header already on the request wins, and a value that is
  // not UTF-8 adds none.
  const Row rows[] = {
      {{{fn, "f"}, {id, "Root=1-abc; Parent=x; Sampled=1"}}, std::nullopt, "Root=1-abc; Parent=x; Sampled=1"},
      {{{id, "t"}}, std::nullopt, std::nullopt},
      {{{fn, "f"}}, std::nullopt, std::nullopt},
      {{{fn, ""}, {id, "a\nb\tc\xC3\xA9%41"}}, std::nullopt, "a%0Ab%09c%C3%A9%41"},
      {{{fn, "f"}, {id, "new"}}, "caller's", "caller's"},
      {{{fn, "f"}, {id, "\xFF"}}, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    klt_runtime::recursion_detection::RecursionDetectionInterceptor i(Env::from_map(row.env));
    auto ctx = context();
    // The header is set in mixed case and read back in lower case, as header names are compared
    // without regard to case.
    if (row.existing) ctx.request_mut()->headers().insert("X-Blvn-Trace-Id", *row.existing);
    cx::RequestViewMut view(ctx);
    ConfigBag bag;
    ASSERT_TRUE(i.modify_before_signing(view, components(), bag));
    auto got = ctx.request()->headers().get("x-blvn-trace-id");
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, row.want);
  }
}

TEST(ServiceClockSkew, MeasuredFromTheDateHeader) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const int64_t server = 784111777;
  struct Row {
    std::vector<std::string> dates;
    base::SystemTime now;
    std::optional<base::Duration> want;
  };
  // Skew is server time minus local time, never below zero. A local clock 6.75 s behind gives 6750
  // ms, and one 3 s ahead gives zero. Of two Date headers the first counts: it gives 1 s, where
  // the second would give 61 s. A missing date, or one in another format, gives no skew.
  const Row rows[] = {
      {{"Sun, 06 Nov 1994 08:49:37 GMT"}, at(server - 7, 250000000), base::Duration::from_millis(6750)},
      {{"Sun, 06 Nov 1994 08:49:37 GMT"}, at(server + 3), base::Duration::zero()},
      {{"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:50:37 GMT"},
       at(server - 1),
       base::Duration::from_secs(1)},
      {{}, at(server), std::nullopt},
      {{"1994-11-06T08:49:37Z"}, at(server), std::nullopt},
  };
  for (const Row& row : rows) {
    // The capture must exist before the hook runs. It is new for each row, so the single line
    // expected below belongs to this row.
    base::log::ScopedCapture capture(base::log::Level::Trace);
    cx::InterceptorContext ctx = context();
    Response resp(200);
    // Appending keeps both dates of the third row; an insert would leave just the last.
    for (const auto& d : row.dates) resp.headers().append("Date", d);
    ctx.store_response(std::move(resp));
    cx::ResponseViewMut view(ctx);
    ConfigBag bag;
    ASSERT_TRUE(klt_runtime::service_clock_skew::ServiceClockSkewInterceptor().modify_before_deserialization(
        view, components(row.now), bag));
    const auto* skew = bag.load<ServiceClockSkew>();
    if (row.want) {
      ASSERT_NE(skew, nullptr);
      EXPECT_EQ(skew->inner, *row.want);
    } else {
      // A date that cannot be used is logged and passed over: the hook has succeeded, but nothing
      // was stored.
      EXPECT_EQ(skew, nullptr);
      auto lines = capture.sink().lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("failed to calculate clock skew of service from response: "),
                std::string::npos);
      EXPECT_NE(lines[0].find(". Ignoring this error..."), std::string::npos);
      if (row.dates.empty()) {
        EXPECT_NE(lines[0].find("Response from server does not include a `date` header"), std::string::npos);
      }
    }
  }
}

// The response has no date, so the 3 s measured earlier must survive. The missing time source is
// reported as an error even though this response has no date to measure against it.
TEST(ServiceClockSkew, KeepsEarlierValueAndNeedsATimeSource) {
  cx::InterceptorContext ctx = context();
  ctx.store_response(Response(503));
  cx::ResponseViewMut view(ctx);
  ConfigBag bag;
  bag.interceptor_state().store_put(ServiceClockSkew{base::Duration::from_secs(3)});
  klt_runtime::service_clock_skew::ServiceClockSkewInterceptor i;
  ASSERT_TRUE(i.modify_before_deserialization(view, components(), bag));
  EXPECT_EQ(bag.load<ServiceClockSkew>()->inner, base::Duration::from_secs(3));
  auto r = i.modify_before_deserialization(view, components(std::nullopt), bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "a time source is required (service clock skew)");
}

}  // namespace
