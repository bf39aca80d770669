// The client object: its connector cache, its metadata, and the classification of failures.

#include "klt_tamber_http_client/client.h"

#include <gtest/gtest.h>

#include "klt_tamber_async/timeout.h"

namespace {

using namespace klt_tamber_http_client;
using client::ConnectorError;
using client::Stack;
using klt_tamber_runtime_api::client::http::HttpConnectorSettings;
using klt_tamber_types::retry::ErrorKind;

// The cache key is the pair of connect and read limits, compared by value. `a` and `same` are
// separate objects with equal limits and must yield one connector, while `other_read` differs in
// the read limit alone. A pair with neither limit set is a key too, so the four lookups leave
// three entries.
TEST(PooledHttpClient, OneConnectorPerPairOfTimeouts) {
  client::PooledHttpClient c(client::default_connector_fn(std::nullopt), Stack::Current);
  auto s = base::Duration::from_secs(1);
  HttpConnectorSettings a{s, s}, same{s, s}, other_read{s, base::Duration::from_secs(2)}, none{};
  auto first = c.connector_for(a, nullptr);
  EXPECT_TRUE(first.same_object(c.connector_for(same, nullptr)));
  EXPECT_FALSE(first.same_object(c.connector_for(other_read, nullptr)));
  c.connector_for(none, nullptr);
  EXPECT_EQ(c.cached_connectors(), 3u);
  EXPECT_EQ(base::debug(*c.connector_metadata()),
            "ConnectorMetadata { name: \"tamber-http-engine\", version: Some(\"1.x\") }");
  // The metadata version follows the stack the client was built for, so the legacy client needs
  // both the legacy connector function and the legacy stack value.
  client::PooledHttpClient legacy(client::legacy_connector_fn(), Stack::Legacy);
  EXPECT_EQ(legacy.connector_metadata()->version, "0.x");
}

// The display text joins the kind and the duration, and the duration picks its own unit: 100 ms
// stays "100ms" while 3100 ms becomes "3.1s". The source has to be a TimedOutError, so code that
// walks the chain can recognise a time-out without knowing this type.
TEST(HttpTimeoutError, TextsAndSource) {
  HttpTimeoutError read(HTTP_READ, base::Duration::from_millis(100));
  EXPECT_EQ(read.display(), "HTTP read timeout occurred after 100ms");
  EXPECT_EQ(base::debug(read), "HttpTimeoutError { kind: \"HTTP read\", duration: 100ms }");
  HttpTimeoutError connect(HTTP_CONNECT, base::Duration::from_millis(3100));
  EXPECT_EQ(connect.display(), "HTTP connect timeout occurred after 3.1s");
  ASSERT_NE(read.source(), nullptr);
  EXPECT_NE(dynamic_cast<const klt_tamber_async::future::timeout::TimedOutError*>(read.source()), nullptr);
}

// `hint` is compared for `Other` alone; left out, it means that the error must carry no retry
// hint.
struct Expect {
  enum K { Timeout, User, Io, Other } kind;
  std::optional<ErrorKind> hint = std::nullopt;
};

void check(const ConnectorError& e, Expect x, const std::string& what) {
  switch (x.kind) {
    case Expect::Timeout:
      EXPECT_TRUE(e.is_timeout_kind()) << what << " " << e.debug();
      break;
    case Expect::User:
      EXPECT_TRUE(e.is_user_kind()) << what << " " << e.debug();
      break;
    case Expect::Io:
      EXPECT_TRUE(e.is_io_kind()) << what << " " << e.debug();
      break;
    case Expect::Other:
      // `Other` is recognised by elimination: none of the three kind predicates may hold. Its
      // retry hint is then checked as well, since that is what tells a transient failure from a
      // plain one.
      EXPECT_FALSE(e.is_timeout_kind() || e.is_user_kind() || e.is_io_kind()) << what << " " << e.debug();
      EXPECT_EQ(e.other_retry_kind(), x.hint) << what;
      break;
  }
}

// Each row goes through downcast_error twice, once per stack. The two expectations agree in all
// rows but the wrapped engine error, which the legacy stack leaves as `Other`.
TEST(Classification, EveryEngineFailureHasItsKind) {
  using PK = ProtocolError::Kind;
  auto io = IoError(std::make_error_code(std::errc::connection_reset));
  // The code is the HTTP/2 error code. For resets it decides the kind: 7 (REFUSED_STREAM) counts
  // as I/O, while 2 (INTERNAL_ERROR) stays `Other` with no hint.
  auto h2 = [](H2Error::Kind k, uint32_t code) { return ProtocolError(PK::Http2, H2Error(k, code)); };
  struct Case {
    std::string what;
    base::BoxError err;
    Expect current, legacy;
  };
  const Case cases[] = {
      {"read limit",
       HttpTimeoutError(HTTP_READ, base::Duration::from_secs(1)),
       {Expect::Timeout},
       {Expect::Timeout}},
      {"connect limit inside a connect error",
       ClientError(ClientError::Kind::Connect, HttpTimeoutError(HTTP_CONNECT, base::Duration::from_secs(1))),
       {Expect::Timeout},
       {Expect::Timeout}},
      {"header time-out", ProtocolError(PK::HeaderTimeout), {Expect::Timeout}, {Expect::Timeout}},
      {"cancelled", ProtocolError(PK::Canceled), {Expect::Io}, {Expect::Io}},
      {"closed channel", ProtocolError(PK::ChannelClosed), {Expect::Io}, {Expect::Io}},
      {"user misuse", ProtocolError(PK::User), {Expect::User}, {Expect::User}},
      {"reset while reading", ProtocolError(PK::Io, io), {Expect::Io}, {Expect::Io}},
      {"cut short",
       ProtocolError(PK::IncompleteMessage),
       {Expect::Other, ErrorKind::TransientError},
       {Expect::Other, ErrorKind::TransientError}},
      {"GOAWAY", h2(H2Error::Kind::GoAway, 0), {Expect::Io}, {Expect::Io}},
      {"REFUSED_STREAM", h2(H2Error::Kind::Reset, 7), {Expect::Io}, {Expect::Io}},
      {"other reset", h2(H2Error::Kind::Reset, 2), {Expect::Other}, {Expect::Other}},
      {"connect failed",
       ClientError(ClientError::Kind::Connect, ConnectError("invalid dns name")),
       {Expect::Io},
       {Expect::Io}},
      {"send failed without I/O cause",
       ClientError(ClientError::Kind::SendRequest, base::StringError("x")),
       {Expect::Other},
       {Expect::Other}},
      {"anything else", base::StringError("x"), {Expect::Other}, {Expect::Other}},
      // Only the current stack looks below the top of the chain.
      {"engine error under a wrapper",
       base::StringError("ctx", ProtocolError(PK::Canceled)),
       {Expect::Io},
       {Expect::Other}},
      {"passed through", ConnectorError::user(base::StringError("x")), {Expect::User}, {Expect::User}},
  };
  for (const auto& c : cases) {
    check(client::downcast_error(c.err, Stack::Current), c.current, c.what);
    check(client::downcast_error(c.err, Stack::Legacy), c.legacy, c.what + " (legacy)");
  }
}

// The metadata keeps a link to the capture handle, and poison() looks up the callback when it is
// called. The handle is set again after `meta` was made, so both poison() calls reach the second
// callback: `poisoned` stays 0 and `later` becomes 2, which also shows that repeated calls are not
// merged.
TEST(Capture, AbsentConnectionGivesNothingAndPoisonReadsTheCaptureLate) {
  engine::CaptureHandle h;
  EXPECT_FALSE(client::extract_tamber_connection(h).has_value());
  int poisoned = 0;
  // The last flag is what is_proxied() reports below; both addresses are left unset.
  h.set(engine::CapturedConnection{ConnInfo{std::nullopt, std::nullopt, false, true}, [&] { ++poisoned; }});
  auto meta = client::extract_tamber_connection(h);
  ASSERT_TRUE(meta.has_value());
  EXPECT_TRUE(meta->is_proxied());
  int later = 0;
  h.set(engine::CapturedConnection{ConnInfo{}, [&] { ++later; }});
  meta->poison();
  meta->poison();
  EXPECT_EQ(poisoned, 0);
  EXPECT_EQ(later, 2);
}

}  // namespace
