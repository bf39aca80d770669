// The engine end to end against local servers: HTTP/1.1 and HTTP/2 exchanges, pooling, poisoning,
// time-outs and how each failure is classified.

#include <gtest/gtest.h>

#include "base/async.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_tamber_runtime_api/client/connection.h"
#include "torvo_test_harness/manual_clock.h"

namespace {

using namespace klt_tamber_http_client;
using client::ConnectorBuilder;
using client::ConnectorError;
using klt_tamber_runtime_api::client::connection::CaptureTamberConnection;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::retry::ErrorKind;
using test_servers::H1Server;
using test_servers::H2Server;

struct Got {
  int status = 0;
  std::string body;
  klt_tamber_types::body::Trailers trailers;
  std::string content_type;
};

// Sends a request and drains the answer into a Got. An error from send() keeps its own
// classification, but one met while reading the body comes back as an I/O error whatever its
// cause, so tests about classification depend on where the failure happens. The adapter is taken
// by value and stays alive in the coroutine's frame.
base::Task<base::Result<Got, ConnectorError>> fetch(std::shared_ptr<client::Adapter> a, Request req) {
  auto r = co_await a->send(std::move(req));
  if (!r) co_return base::err(r.error());
  Got g;
  g.status = r->status().as_u16();
  g.content_type = std::string(r->headers().get("content-type").value_or(""));
  for (;;) {
    auto c = co_await r->body().next();
    if (!c) co_return base::err(ConnectorError::io(c.error()));
    // Two layers: a failed result is an error, while a successful one holding no chunk is the end
    // of the body.
    if (!*c) break;
    g.body.append((*c)->as_view());
  }
  // Trailers follow the last body byte, so they are asked for after the loop. If there are none,
  // or reading them fails, `g.trailers` stays empty and the exchange still counts as a success.
  auto t = co_await r->body().trailers();
  if (t && *t) g.trailers = **t;
  co_return g;
}

// The engine runs on the two worker threads of `rt` while the test thread blocks in run(). Tests
// that count connections must keep one adapter for all their requests, since the pool belongs to
// the engine behind it.
class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::Runtime> rt = base::Runtime::build({.worker_threads = 2}).value();
  std::shared_ptr<test_servers::FakeTls> tls_h2 = std::make_shared<test_servers::FakeTls>(true);

  std::shared_ptr<client::Adapter> adapter(std::optional<base::Duration> connect = {},
                                           std::optional<base::Duration> read = {},
                                           std::shared_ptr<const TlsConnector> tls = nullptr) {
    ConnectorBuilder b;
    b.connector_settings = klt_tamber_runtime_api::client::http::HttpConnectorSettings{connect, read};
    b.tls = tls ? tls : tls_h2;
    b.proxy_config = proxy::ProxyConfig::disabled();
    b.executor = rt->executor();
    return b.build();
  }
  template <class T>
  T run(base::Task<T> t) {
    return base::block_on(*rt, std::move(t));
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a failure the caller gets an empty Got with status 0, so its own checks fail as well instead
  // of reading a missing result.
  Got get_ok(std::shared_ptr<client::Adapter> a, const std::string& url, std::string method = "GET",
             std::string body = "") {
    auto r = run(fetch(a, Request(method, url, klt_tamber_types::SdkBody::from(body))));
    EXPECT_TRUE(r) << (r ? "" : r.error().debug());
    return r ? *r : Got{};
  }
};

TEST_F(EngineTest, Http1BodiesTrailersAndKeepAlive) {
  H1Server srv([](const test_servers::SeenRequest& r) -> std::string {
    if (r.target == "/chunked") {
      // Chunks of 5 and 6 bytes make the 11 bytes "hello world". The zero chunk ends the body, and
      // the `x-sum` field after it has to come out as a trailer, not as body text.
      return "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\ntrailer: x-sum\r\n\r\n"
             "5\r\nhello\r\n6\r\n world\r\n0\r\nx-sum: 42\r\n\r\n";
    }
    if (r.target == "/echo") return test_servers::ok(r.method + ":" + r.body, "content-type: text/plain\r\n");
    return test_servers::ok("path " + r.target);
  });
  auto a = adapter();
  auto g = get_ok(a, srv.url("/a?b=c"));
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "path /a?b=c");
  auto p = get_ok(a, srv.url("/echo"), "POST", "payload");
  EXPECT_EQ(p.body, "POST:payload");
  EXPECT_EQ(p.content_type, "text/plain");
  auto c = get_ok(a, srv.url("/chunked"));
  EXPECT_EQ(c.body, "hello world");
  ASSERT_EQ(c.trailers.size(), 1u);
  EXPECT_EQ(c.trailers[0], (std::pair<std::string, std::string>("x-sum", "42")));
  // A large body in memory goes out after the head in a write of its own.
  std::string large(300 * 1024, '\0');
  // Filling the body by position lets the echo comparison notice pieces that were lost or swapped,
  // which a constant fill would hide.
  for (size_t i = 0; i < large.size(); ++i) large[i] = test_servers::upload_byte(i);
  EXPECT_EQ(get_ok(a, srv.url("/echo"), "PUT", large).body, "PUT:" + large);
  // Four exchanges over one kept-alive connection.
  EXPECT_EQ(srv.connections(), 1);
  EXPECT_EQ(a->engine()->connections_opened(), 1u);
  auto seen = srv.seen();
  // Requests are recorded in arrival order: 0 is the plain GET, 1 the 7-byte "payload", 3 the
  // large PUT with 300 * 1024 = 307200 bytes. The size is asserted first so that the indexing
  // below stays in range.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].headers["content-length"], std::to_string(large.size()));
  EXPECT_EQ(seen[0].headers["host"], "127.0.0.1:" + std::to_string(srv.port()));
  EXPECT_EQ(seen[1].headers["content-length"], "7");
}

// The engine sends a request again by itself only when the server cannot have received it whole, or
// when repeating it does no harm; anything else is left to the caller's retry strategy.
TEST_F(EngineTest, AStaleConnectionRepeatsOnlyWhatTheServerCannotHaveReceivedOrMayRepeat) {
  // `seen` and `connections` are totals for the whole row, the first request included. For the GET
  // row, /one and /two arrive on the first connection and /two arrives again on a second, which
  // gives 3 seen and 2 connections. The reset POST stops at 2 and 1 because it is not repeated.
  struct Row {
    const char* what;
    std::string method;
    std::string first_answer;   // to the first request, on the kept-alive connection
    std::string second_answer;  // to the second, on the same connection
    bool ok;
    size_t seen;
    int connections;
  };
  const std::string ok = test_servers::ok("fine");
  const Row rows[] = {
      {"a POST the server read whole before resetting fails, sent once", "POST", ok, "RESET", false, 2, 1},
      {"a GET the server read whole before resetting is sent again", "GET", ok, "RESET", true, 3, 2},
      {"a POST to a connection the server closed while idle goes out on a fresh one", "POST", "CLOSE:" + ok,
       ok, true, 2, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Counts requests over all of the server's connections, so a repeat on a fresh connection has
    // index 2 and gets the plain answer instead of a second reset.
    std::atomic<int> n{0};
    H1Server srv([&](const test_servers::SeenRequest&) -> std::string {
      int i = n++;
      return i == 0 ? row.first_answer : i == 1 ? row.second_answer : ok;
    });
    auto a = adapter();
    get_ok(a, srv.url("/one"), row.method, "payload-1");
    if (row.first_answer.starts_with("CLOSE:")) {
      // The second request must meet a connection that is already closed; sent earlier, it would
      // race with the close and could be taken for one the server had received. The 20-second
      // bound turns a close that never comes into a failed assertion instead of a hang.
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
           srv.closed() < 1 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::yield();
      }
      ASSERT_EQ(srv.closed(), 1);
    }
    auto second =
        run(fetch(a, Request(row.method, srv.url("/two"), klt_tamber_types::SdkBody::from("payload-2"))));
    EXPECT_EQ(bool(second), row.ok) << (second ? "" : second.error().debug());
    if (!second) {
      // The failure handed to the caller has to be of the I/O kind, which is what a retry strategy
      // gets to see.
      EXPECT_TRUE(second.error().is_io_kind()) << second.error().debug();
    }
    EXPECT_EQ(srv.seen().size(), row.seen);
    EXPECT_EQ(srv.connections(), row.connections);
  }
}

// For both protocols, one request is followed by a poison and a second request to the same URL.
// Reusing the poisoned connection would leave the count at 1; the expected 2 shows that the second
// request opened its own.
TEST_F(EngineTest, PoisonedConnectionIsNeverHandedOutAgain) {
  H1Server srv([](const test_servers::SeenRequest&) { return test_servers::ok("x"); });
  H2Server h2;
  auto a = adapter();
  for (auto url : {srv.url("/"), h2.url("/")}) {
    CaptureTamberConnection slot;
    Request req("GET", url);
    // The request carries a copy of the slot and is moved away below, so the copy and the local
    // `slot` must share their state for slot.get() to find the capture.
    req.extensions().insert(slot);
    auto r = run(fetch(a, std::move(req)));
    ASSERT_TRUE(r);
    auto meta = slot.get();
    ASSERT_TRUE(meta.has_value());
    EXPECT_FALSE(meta->is_proxied());
    ASSERT_TRUE(meta->remote_addr().has_value());
    // Comparing ports shows that the metadata describes the connection to this server and not one
    // left from the previous round.
    EXPECT_EQ(meta->remote_addr()->port(), url == srv.url("/") ? srv.port() : h2.port());
    // By now fetch has drained the body, so the connection is idle and would be the natural choice
    // for the next request.
    meta->poison();
    get_ok(a, url);
  }
  EXPECT_EQ(srv.connections(), 2);
  EXPECT_EQ(h2.connections(), 2);
}

TEST_F(EngineTest, Http2ExchangesAndMultiplexing) {
  H2Server srv;
  auto a = adapter();
  auto g = get_ok(a, srv.url("/hello"));
  EXPECT_EQ(g.body, "/hello");
  EXPECT_EQ(get_ok(a, srv.url("/echo"), "POST", "ping").body, "ping");
  // The lambda captures nothing, and its parameters are copied into the coroutine's frame, so they
  // remain valid across every suspension.
  auto many = [](std::shared_ptr<client::Adapter> ad, std::string base) -> base::Task<int> {
    base::JoinSet<base::Result<Got, ConnectorError>> set(co_await boost::asio::this_coro::executor);
    // All 100 requests, for /big/1000 to /big/1099, are started before any is awaited; awaiting
    // them one by one would never have two streams open together.
    for (int i = 0; i < 100; ++i)
      set.spawn(fetch(ad, Request("GET", base + "/big/" + std::to_string(1000 + i))));
    int good = 0;
    while (auto r = co_await set.join_next()) {
      // `*r` says whether the spawned task itself finished properly and `**r` whether its fetch
      // succeeded; both must hold before the body is looked at.
      if (*r && **r && (**r)->body.size() >= 1000) ++good;
    }
    co_return good;
  };
  EXPECT_EQ(run(many(a, srv.url(""))), 100);
  EXPECT_EQ(srv.connections(), 1);
  // How many streams overlap depends on timing, so the test asks for more than one, not for 100.
  // The single connection also covers the two exchanges made before the burst.
  EXPECT_GT(srv.max_concurrent(), 1);
}

// The order of the cases matters. The two resets end their own streams and leave the connection
// usable, while GOAWAY retires it and therefore comes last. That is why three failures and the
// request after them add up to two connections.
TEST_F(EngineTest, Http2ResetsAndGoAwayAreClassified) {
  H2Server srv;
  auto a = adapter();
  struct Case {
    std::string path;
    bool io;
  };
  for (const auto& c : {Case{"/rst/7", true}, Case{"/rst/2", false}, Case{"/goaway", true}}) {
    auto r = run(fetch(a, Request("GET", srv.url(c.path))));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().is_io_kind(), c.io) << c.path << " " << r.error().debug();
    if (!c.io) {
      EXPECT_EQ(r.error().other_retry_kind(), std::nullopt);
    }
    // The HTTP/2 error must stay on the source chain whatever the kind, so that a caller can still
    // get at its details.
    EXPECT_NE(find_on_chain<H2Error>(r.error().source()), nullptr) << c.path;
  }
  // After GOAWAY the next request opens a new connection.
  get_ok(a, srv.url("/after"));
  EXPECT_EQ(srv.connections(), 2);
}

// Both answers stop before the head is complete: one before its first byte, the other inside a
// field name. The failure therefore comes out of send() with its transient hint, and not from the
// body loop in fetch, which would turn it into an I/O error.
TEST_F(EngineTest, CutShortResponsesAreTransient) {
  H1Server srv([](const test_servers::SeenRequest& r) -> std::string {
    if (r.target == "/head") return "";  // closes before any byte
    return "CLOSE:HTTP/1.1 200 OK\r\ncontent-";
  });
  auto a = adapter();
  for (auto path : {"/head", "/partial"}) {
    auto r = run(fetch(a, Request("GET", srv.url(path))));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().other_retry_kind(), ErrorKind::TransientError) << path << " " << r.error().debug();
  }
}

TEST_F(EngineTest, ReadAndConnectLimits) {
  H1Server silent([](const test_servers::SeenRequest&) -> std::string { return "HOLD"; });
  auto a = adapter(std::nullopt, base::Duration::from_millis(100));
  auto r = run(fetch(a, Request("GET", silent.url("/"))));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout_kind());
  // The error's kind does not tell which limit ran out, so the test looks on the chain for the
  // time-out error, whose text names the limit and its length.
  const auto* t = find_on_chain<HttpTimeoutError>(r.error().source());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->display(), "HTTP read timeout occurred after 100ms");

  // The connect limit covers the TLS handshake with a server that never answers.
  auto b =
      adapter(base::Duration::from_millis(100), std::nullopt, std::make_shared<test_servers::StalledTls>());
  // The plain server's port is used with an https URL: the TCP connect succeeds there, and the
  // stalled handshake then uses up the 100 ms.
  auto c = run(fetch(b, Request("GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/")));
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is_timeout_kind());
  t = find_on_chain<HttpTimeoutError>(c.error().source());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->display(), "HTTP connect timeout occurred after 100ms");
}

// The read limit ends once the response head is in. The server sends the head and 2 of the 4
// declared bytes, then waits on `cv`; the client stays idle for 150 ms against a limit of 50 ms
// and must still get the last two bytes.
TEST_F(EngineTest, SlowBodyIsNotCoveredByTheReadLimit) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  test_servers::Listener srv([&](test_servers::tcp::socket& s) {
    boost::beast::flat_buffer buf;
    boost::beast::http::request<boost::beast::http::string_body> req;
    boost::system::error_code ec;
    boost::beast::http::read(s, buf, req, ec);
    boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 200 OK\r\ncontent-length: 4\r\n\r\nab")),
                       ec);
    std::unique_lock lk(mu);
    // The predicate guards against spurious wake-ups, and lets the handler go straight on if
    // `release` is already set when it gets here.
    cv.wait(lk, [&] { return release; });
    boost::asio::write(s, boost::asio::buffer(std::string("cd")), ec);
  });
  auto a = adapter(std::nullopt, base::Duration::from_millis(50));
  // Calls send() directly because fetch would drain the body at once, and this test needs to stop
  // between chunks.
  auto head = run(a->send(Request("GET", srv.url("http", "/"))));
  ASSERT_TRUE(head);
  auto first = run(head->body().next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->as_view(), "ab");
  // The rest has not been sent: a reader that must not wait cannot count on it being at hand.
  EXPECT_FALSE(head->body().next_ready());
  // Well past the limit the rest still arrives.
  run([]() -> base::Task<void> { co_await base::sleep(base::Duration::from_millis(150)); }());
  {
    // Set under the mutex the handler waits with; otherwise the change could fall between its
    // check of the predicate and its going to sleep, and the wake-up would be lost.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  auto second = run(head->body().next());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->as_view(), "cd");
  // The end is at hand once the last byte has been read.
  EXPECT_TRUE(head->body().next_ready());
  auto end = run(head->body().next());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// The 4096-byte field alone exceeds the 1024-byte limit. The error has to be a ProtocolError whose
// text quotes the configured limit, so that a user can tell which setting to raise.
TEST_F(EngineTest, OversizedHeadGivesAClearError) {
  H1Server srv([](const test_servers::SeenRequest&) {
    return "HTTP/1.1 200 OK\r\nx-big: " + std::string(4096, 'a') + "\r\ncontent-length: 0\r\n\r\n";
  });
  ConnectorBuilder b;
  b.proxy_config = proxy::ProxyConfig::disabled();
  b.engine_options.max_header_bytes = 1024;
  b.executor = rt->executor();
  auto r = run(fetch(b.build(), Request("GET", srv.url("/"))));
  ASSERT_FALSE(r);
  const auto* pe = find_on_chain<ProtocolError>(r.error().source());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->display(), "message exceeds its size limit: response head exceeds 1024 bytes");
}

// Time is driven by hand, so the 90 seconds pass at once. The reaper must be waiting on its timer
// before the clock moves, because an advance made earlier would not count towards a timer armed
// later.
TEST_F(EngineTest, IdleConnectionsAreReapedAfterNinetySeconds) {
  H1Server srv([](const test_servers::SeenRequest&) { return test_servers::ok("x"); });
  torvo_test_harness::ManualClock clock;
  ConnectorBuilder b;
  b.proxy_config = proxy::ProxyConfig::disabled();
  // The sleep and the time source must come from the same clock: one wakes the reaper and the
  // other tells it how long a connection has been idle. With real time in either place the two
  // would disagree.
  b.sleep = clock.async_sleep();
  b.engine_options.time_source = clock.time_source();
  b.executor = rt->executor();
  auto a = b.build();
  get_ok(a, srv.url("/"));
  EXPECT_EQ(a->engine()->pooled_connections(), 1u);
  while (clock.waiting() == 0) std::this_thread::yield();  // the reaper's timer is armed
  // 89 seconds is one short of the limit, so the connection must still be pooled; the further
  // second below brings the total to 90. Removal happens on a runtime thread, which is why the
  // test then polls for it.
  clock.advance(base::Duration::from_secs(89));
  EXPECT_EQ(a->engine()->pooled_connections(), 1u);
  clock.advance(base::Duration::from_secs(1));
  while (a->engine()->pooled_connections() != 0) std::this_thread::yield();
  get_ok(a, srv.url("/"));
  EXPECT_EQ(srv.connections(), 2);
}

TEST_F(EngineTest, ConnectFailuresAreIo) {
  uint16_t port;
  {
    // The listener lives just long enough to be given a port by the system. Once the scope ends
    // nothing listens there, so the connect below is refused.
    test_servers::Listener l([](test_servers::tcp::socket&) {});
    port = l.port();
  }
  auto r = run(fetch(adapter(), Request("GET", "http://127.0.0.1:" + std::to_string(port) + "/")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_io_kind()) << r.error().debug();
  EXPECT_NE(find_on_chain<ClientError>(r.error().source()), nullptr);
  auto bad = run(fetch(adapter(), Request("GET", "ftp://127.0.0.1/")));
  ASSERT_FALSE(bad);
  EXPECT_EQ(find_on_chain<ConnectError>(bad.error().source())->display(), "unsupported scheme ftp");
}

}  // namespace

namespace {

// Reads the head and one chunk of a large HTTP/2 body, then runs a second exchange on the same
// connection: once its answer is in, the server has seen every window update the client sent, so
// what it let out of the large body is what the client's consumption allowed.
base::Task<std::vector<size_t>> stalled_reader(std::shared_ptr<client::Adapter> a, std::string big,
                                               std::string probe, const H2Server* srv) {
  // `r` stays alive in this frame during the probe, which keeps the large stream open but unread.
  // Failures are thrown because the fatal test assertions use a plain return, which a coroutine
  // does not allow.
  auto r = co_await a->send(Request("GET", big));
  if (!r) throw std::runtime_error(r.error().debug());
  auto first = co_await r->body().next();
  if (!first || !*first) throw std::runtime_error("no first chunk");
  size_t consumed = (*first)->size();
  auto p = co_await fetch(a, Request("GET", probe));
  if (!p) throw std::runtime_error(p.error().debug());
  // Must be sampled before the loop below, since reading on opens the window again and lets the
  // server send more.
  size_t sent_while_stalled = srv->counted_sent();
  size_t total = consumed;
  for (;;) {
    auto c = co_await r->body().next();
    if (!c) throw std::runtime_error(c.error().display());
    if (!*c) break;
    total += (*c)->size();
  }
  // The caller indexes these by position: bytes read before the stall, bytes the server had sent
  // by the end of the stall, and bytes read in total.
  co_return std::vector<size_t>{consumed, sent_while_stalled, total};
}

}  // namespace

TEST_F(EngineTest, Http2StreamWindowOpensAsTheBodyIsRead) {
  H2Server srv;
  auto a = adapter();
  constexpr size_t BIG = size_t{8} << 20;  // far past one stream window
  constexpr size_t STREAM_WINDOW = size_t{1} << 20;
  auto got = run(stalled_reader(a, srv.url("/counted/" + std::to_string(BIG)), srv.url("/probe"), &srv));
  // The server may send one full window plus whatever credit came back for bytes already read. If
  // the first chunk were 16384 bytes, the bound would be 1048576 + 16384 = 1064960, far below the
  // 8388608 of the whole body.
  EXPECT_LE(got[1], STREAM_WINDOW + got[0]);
  // Getting the whole body shows that reading gives the credit back; without further window
  // updates the transfer would stop after the first window.
  EXPECT_EQ(got[2], BIG);
  EXPECT_EQ(srv.connections(), 1);
}

namespace {

using klt_tamber_types::body::BodyStream;
using klt_tamber_types::body::Chunk;
using klt_tamber_types::body::SizeHint;
using klt_tamber_types::body::Trailers;
using test_servers::Generated;

// A TLS stand-in that counts what the engine hands to the connection.
class CountingTls final : public TlsConnector {
 public:
  CountingTls(bool h2, std::shared_ptr<Generated::Watch> watch) : h2_(h2), watch_(std::move(watch)) {}
  class Counted final : public ByteStream {
   public:
    Counted(BoxStream s, bool h2, std::shared_ptr<Generated::Watch> w)
        : s_(std::move(s)), h2_(h2), w_(std::move(w)) {}
    base::Task<base::Result<size_t, std::error_code>> read_some(std::span<char> into) override {
      return s_->read_some(into);
    }
    // Counts after the inner write has succeeded, so bytes of a failed write are left out. The
    // total covers everything put on the connection, heads and framing as well as body bytes.
    base::Task<base::Result<void, std::error_code>> write_all(std::span<const char> b) override {
      auto r = co_await s_->write_all(b);
      if (r) w_->written += b.size();
      co_return r;
    }
    void close() override { s_->close(); }
    // No protocol is negotiated here, so the flag given at construction replaces the inner
    // stream's value and tells the engine whether to speak HTTP/2.
    ConnInfo info() const override {
      auto i = s_->info();
      i.negotiated_h2 = h2_;
      return i;
    }

   private:
    BoxStream s_;
    bool h2_;
    std::shared_ptr<Generated::Watch> w_;
  };
  // Ignores the server name and the offered protocols and exchanges no bytes: the stream is just
  // wrapped. This lets https URLs reach servers that speak plain text.
  base::Task<base::Result<BoxStream, base::BoxError>> handshake(BoxStream s, std::string,
                                                                std::vector<std::string>) const override {
    co_return BoxStream(std::make_unique<Counted>(std::move(s), h2_, watch_));
  }

 private:
  bool h2_;
  std::shared_ptr<Generated::Watch> watch_;
};

}  // namespace

// The body and the connection wrapper share one watch, which ties what has been produced to what
// has been written. An engine that collected the whole body before sending would reach a peak near
// 64 MiB instead of staying within 1 MiB.
TEST_F(EngineTest, StreamBodiesGoOutAsTheyAreRead) {
  constexpr uint64_t TOTAL = uint64_t{64} << 20;
  // What the engine may hold of a body at once: a read-ahead of a few chunks, nowhere near all.
  constexpr int64_t MAX_AHEAD = 1 << 20;
  // `exact` says whether the stream declares its length. Over HTTP/1.1 that selects content-length
  // or chunked framing; in this table the bodies without a declared length are also the ones that
  // carry a trailer.
  struct Case {
    std::string name;
    bool h2;
    bool exact;
    std::string answer;
  };
  // The total is 64 * 1024 * 1024 = 67108864, so the chunked case expects "67108864 bad 0 check 7
  // framing chunked". With no trailer the check value is empty, which leaves two spaces before
  // "framing length".
  const std::string sums = std::to_string(TOTAL) + " bad 0 check ";
  const Case cases[] = {
      {"http/1.1 with its length", false, true, sums + " framing length"},
      {"http/1.1 chunked, with a trailer", false, false, sums + "7 framing chunked"},
      {"http/2, with a trailer", true, false, sums + "7"},
  };
  test_servers::Listener h1([](test_servers::tcp::socket& s) { test_servers::h1_sink(s); });
  H2Server h2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh watch and adapter for each case keep the counts and the peak of one case out of the
    // next.
    auto watch = std::make_shared<Generated::Watch>();
    auto a = adapter(std::nullopt, std::nullopt, std::make_shared<CountingTls>(c.h2, watch));
    Trailers trailers;
    if (!c.exact) trailers.emplace_back("x-check", "7");
    auto body =
        klt_tamber_types::SdkBody::from_stream(std::make_unique<Generated>(TOTAL, c.exact, trailers, watch));
    // The scheme has to be https although the servers speak plain text: the TLS connector is what
    // counts the written bytes.
    std::string url = "https://127.0.0.1:" + std::to_string(c.h2 ? h2.port() : h1.port()) + "/sink";
    auto r = run(fetch(a, Request("PUT", url, std::move(body))));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->body, c.answer);
    EXPECT_LE(watch->peak_ahead.load(), MAX_AHEAD);
  }
}

TEST_F(EngineTest, StreamBodyFailuresEndTheRequest) {
  // A body that ends short of the length it declared must not leave a request the server would
  // read past its end; nor may a stream that fails.
  class Failing final : public BodyStream {
   public:
    explicit Failing(bool error) : error_(error) {}
    // The first call yields the 3 bytes "abc"; the next one either fails or reports the end, 7
    // bytes short of the 10 that size_hint() declares.
    base::Task<Chunk> next() override {
      if (sent_) {
        if (error_) co_return base::err(base::BoxError(base::StringError("disk went away")));
        co_return std::optional<klt_tamber_types::Bytes>();
      }
      sent_ = true;
      co_return std::optional<klt_tamber_types::Bytes>(klt_tamber_types::Bytes(std::string("abc")));
    }
    // Stays false even after the last chunk, so the engine learns of the end or the failure by
    // calling next() again.
    bool is_end_stream() const override { return false; }
    SizeHint size_hint() const override { return SizeHint::exact(10); }

   private:
    bool error_;
    bool sent_ = false;
  };
  H1Server srv([](const test_servers::SeenRequest&) { return test_servers::ok("x"); });
  H2Server h2;
  auto a = adapter(std::nullopt, std::nullopt, std::make_shared<test_servers::FakeTls>(false));
  struct Case {
    std::string url;
    bool error;
    std::string text;
  };
  const Case cases[] = {
      {srv.url("/short"), false, "request body ended after 3 of its declared 10 bytes"},
      {srv.url("/failing"), true, "disk went away"},
      {h2.url("/failing"), true, "disk went away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The https case needs the fixture's default connector, which selects HTTP/2; the plain cases
    // share `a`.
    auto b = c.url.starts_with("https") ? adapter() : a;
    auto r =
        run(fetch(b, Request("PUT", c.url,
                             klt_tamber_types::SdkBody::from_stream(std::make_unique<Failing>(c.error)))));
    ASSERT_FALSE(r);
    const auto* pe = find_on_chain<ProtocolError>(r.error().source());
    ASSERT_NE(pe, nullptr) << r.error().debug();
    // Searched in the debug text because the message may belong to a cause further down the chain
    // and not to the ProtocolError itself.
    EXPECT_NE(r.error().debug().find(c.text), std::string::npos) << r.error().debug();
  }
  // Covers the two HTTP/1.1 uploads: neither may be recorded by the server as a complete request.
  EXPECT_EQ(srv.seen().size(), 0u);
}

// Runs four rounds, closed or held open and with or without a declared length. At 64 MiB the
// upload is far from finished when the 413 arrives, so the engine has to read the answer while it
// still has body to send.
TEST_F(EngineTest, AnAnswerBeforeTheUploadEndsIsStillRead) {
  // The server refuses after the head, with the body unread: it closes, as servers do, or it
  // stops reading and keeps the connection open until the test lets go.
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, released = false;
  test_servers::Listener srv([&](test_servers::tcp::socket& s) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buf;
    boost::system::error_code ec;
    http::request_parser<http::buffer_body> p;
    // The parser's default limit for request bodies is far below 64 MiB. With a declared length it
    // would reject the head itself, and the handler would return without sending its 413.
    p.body_limit(boost::none);
    http::read_header(s, buf, p, ec);
    if (ec) return;
    boost::asio::write(s,
                       boost::asio::buffer(
                           std::string("HTTP/1.1 413 Payload Too Large\r\ncontent-length: 7\r\n\r\ntoo big")),
                       ec);
    std::unique_lock lk(mu);
    // With `hold` false this passes at once and the handler returns; otherwise the socket stays
    // open and unread until the test sets `released`.
    cv.wait(lk, [&] { return !hold || released; });
  });
  for (bool holding : {false, true}) {
    for (bool exact : {true, false}) {
      SCOPED_TRACE(std::string(holding ? "held open, " : "closed, ") +
                   (exact ? "with its length" : "chunked"));
      {
        // Both flags are reset before the request starts, so the handler cannot act on the
        // `released` left true by the previous round.
        std::lock_guard lk(mu);
        hold = holding;
        released = false;
      }
      auto body = klt_tamber_types::SdkBody::from_stream(
          std::make_unique<Generated>(uint64_t{64} << 20, exact, Trailers{}, nullptr));
      auto r = run(fetch(adapter(), Request("PUT", srv.url("http", "/upload"), std::move(body))));
      {
        std::lock_guard lk(mu);
        // Released before the assertions, because a failed ASSERT leaves the test at once and a
        // handler still waiting would then have nobody to wake it.
        released = true;
      }
      cv.notify_all();
      ASSERT_TRUE(r) << r.error().debug();
      EXPECT_EQ(r->status, 413);
      EXPECT_EQ(r->body, "too big");
    }
  }
}

TEST(TcpConnect, TheSecondFamilyStartsAsSoonAsTheFirstFails) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  // An IPv6 address nothing listens on (bound but not listening refuses at once; without IPv6
  // the connect fails at once too), then an IPv4 one that accepts.
  asio::io_context ctx;
  // Stays open for the whole test: the bound socket keeps its port taken, so no other process can
  // start listening on it. Errors go into `ec`, and a host without IPv6 falls back to port 1.
  tcp::acceptor refusing(ctx);
  uint16_t refused_port = 1;
  boost::system::error_code ec;
  refusing.open(tcp::v6(), ec);
  if (!ec) refusing.bind(tcp::endpoint(asio::ip::make_address("::1"), 0), ec);
  if (!ec) refused_port = refusing.local_endpoint().port();
  test_servers::Listener open([](tcp::socket&) {});
  // A delay no test would sit out: the connect can only succeed by not waiting for it.
  TcpConnector c(
      TcpConnectorOptions{.nodelay = false, .happy_eyeballs_delay = base::Duration::from_secs(3600)});
  auto rt = base::Runtime::build({.worker_threads = 1}).value();
  // The IPv6 address comes first so that the failing attempt is the one that starts. The second
  // must then follow on that failure, not on the delay of 3600 seconds.
  std::vector<SocketAddr> addrs{tcp::endpoint(asio::ip::make_address("::1"), refused_port),
                                tcp::endpoint(asio::ip::make_address("127.0.0.1"), open.port())};
  auto s = base::block_on(*rt, c.connect_addrs(std::move(addrs)));
  ASSERT_TRUE(s) << s.error().display();
  // The remote port shows which address won; success alone would not tell the two apart.
  EXPECT_EQ((*s)->info().remote_addr->port(), open.port());
}
