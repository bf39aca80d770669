// Small GETs over one reused HTTP/1.1 connection and over HTTP/2 with 16 in flight, a 100 MB
// download and a 100 MB streamed upload, against local servers. libsoup 3 runs beside the engine against the
// same HTTP/1.1 server; raw TCP reads of the same download are the ceiling the engine's download is held to.
// Each iteration is a batch of requests; p99 is over the requests of the whole run.
// The HTTPS cases run the same peers behind a GnuTLS front (certificates made with certtool in a
// temporary folder): the engine with our TLS client, libsoup over GnuTLS, and our TLS client alone
// reading the download, which is the ceiling of the engine's HTTPS download.
// The SideBySide rows time the engine and libsoup in turn over TLS, each row on one protocol.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/async.h"
#include "fake_https/tls_front.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "tls/client.h"
#include "tls/x509.h"

#ifdef HAVE_SOUP3
#include <libsoup/soup.h>
#endif

namespace {

using namespace klt_tamber_http_client;
using klt_tamber_runtime_api::http::Request;
using Clock = std::chrono::steady_clock;

// Requests in one timed iteration of the small-GET cases. Where 16 run in flight the batch is cut
// to a multiple of 16, see in_flight.
constexpr int BATCH = 200;
// 100 MiB, that is 104857600 bytes. The length checks compare with this exact number, and it is
// also put into the /big/N paths and the content-length header.
constexpr size_t BIG = 100u << 20;
constexpr size_t MB = 1u << 20;

// The plain-text servers that the cases share. The bodies are declared before the servers because
// the handlers send them straight from these members: they must be built before a server starts
// and destroyed after it has gone.
struct Peers {
  std::string big_body = std::string(BIG, 'x');
  std::string mb_body = std::string(MB, 'x');
  test_servers::H1Server h1{[this](const test_servers::SeenRequest& r) {
    // A prefix match, so "/big/104857600" gets this body as well as "/big". The number in the path
    // is ignored here, which is why the 1 MiB case asks this server for "/mb" and not for
    // "/big/1048576".
    if (r.target.starts_with("/big")) return test_servers::ok(big_body);
    if (r.target == "/mb") return test_servers::ok(mb_body);
    return test_servers::ok("small response body");
  }};
  test_servers::H2Server h2;
  // HTTP/1.1 downloads: the head and then the body straight from memory, on a kept-alive
  // connection, so the peer costs what the raw writer below costs.
  test_servers::Listener h1_big{[this](test_servers::tcp::socket& s) {
    // Built once for each connection. The content-length tells the client where the body ends, so
    // the connection can stay open for the next request.
    const std::string head = "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(BIG) + "\r\n\r\n";
    std::string req;
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      size_t n = s.read_some(boost::asio::buffer(buf), ec);
      // The way out of the loop when the client closes its connection between requests.
      if (ec) return;
      req.append(buf, n);
      // A read may bring part of a head, one head or several. Each complete head is answered once
      // and erased, and an unfinished one stays in `req` until the next read completes it. No
      // request body is looked for, so this server suits GETs only.
      for (size_t end; (end = req.find("\r\n\r\n")) != std::string::npos;) {
        req.erase(0, end + 4);
        // Head and body go out as one buffer sequence, so the 100 MiB are not copied into a joined
        // string for each answer.
        std::array<boost::asio::const_buffer, 2> out = {boost::asio::buffer(head),
                                                        boost::asio::buffer(big_body)};
        boost::asio::write(s, out, ec);
        if (ec) return;
      }
    }
  }};
  // Takes streamed uploads and checks them as they come.
  test_servers::Listener h1_sink{[](test_servers::tcp::socket& s) { test_servers::h1_sink(s); }};
  // Writes the download straight to the socket: what a reader of the bare stream gets.
  test_servers::Listener raw{[this](test_servers::tcp::socket& s) {
    // One byte from the client is the whole request. The body is then written once and the handler
    // returns, so a reader needs a new connection for each download.
    char c;
    boost::system::error_code ec;
    s.read_some(boost::asio::buffer(&c, 1), ec);
    boost::asio::write(s, boost::asio::buffer(big_body), ec);
  }};
};

// Built on first use and then kept for the whole run, since a benchmark body is called several
// times. TlsPeers calls this inside its constructor, so these servers are complete before the
// fronts are and are destroyed after them.
Peers& peers() {
  static Peers p;
  return p;
}

// Runs certtool with these arguments and waits for it to end, because each step in TlsPeers reads
// files that an earlier step wrote. A failed start, a death by signal or a nonzero exit status
// throws.
void certtool(std::vector<std::string> args) {
  args.insert(args.begin(), "certtool");
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so `args` must not change from here until the
  // process is started. The closing nullptr marks the end of the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "certtool", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("certtool did not start");
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("certtool failed");
}

// A root and a server certificate for "localhost", and TLS fronts over the peers.
struct TlsPeers {
  // Holds the keys and certificates until the destructor removes it. Later code still reads from
  // it: soup_https_session loads ca.pem, and the HTTP/1.1 fronts made inside the HTTPS cases load
  // srv.pem and srv.key.
  std::filesystem::path dir;
  std::string ca_pem;
  std::unique_ptr<fake_https::TlsFront> front, raw_front;
  // Fronts that agree to one protocol only, so each client speaks the one a row names.
  std::unique_ptr<fake_https::TlsFront> h2_only, h1_only, h1_sink;
  TlsPeers() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-https-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `tmpl` is the real path only after
    // this call.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = tmpl;
    auto f = [&](const char* n) { return (dir / n).string(); };
    // The stream is a temporary and closes at the end of the statement, so the template is on disk
    // before certtool opens it.
    std::ofstream(f("ca.tmpl")) << "cn = bench ca\nca\ncert_signing_key\nexpiration_days = 30\nserial = 1\n";
    std::ofstream(f("srv.tmpl")) << "cn = localhost\ndns_name = localhost\ntls_www_server\nsigning_key\n"
                                    "expiration_days = 30\nserial = 2\n";
    certtool({"--generate-privkey", "--key-type=rsa", "--bits=2048", "--outfile", f("ca.key")});
    certtool({"--generate-self-signed", "--load-privkey", f("ca.key"), "--template", f("ca.tmpl"),
              "--outfile", f("ca.pem")});
    certtool({"--generate-privkey", "--key-type=rsa", "--bits=2048", "--outfile", f("srv.key")});
    // Signed with the bench root's key. Clients check the name as well as the signature, so
    // "localhost" in the template has to match the host in the URLs the fronts are asked for.
    certtool({"--generate-certificate", "--load-privkey", f("srv.key"), "--template", f("srv.tmpl"),
              "--load-ca-certificate", f("ca.pem"), "--load-ca-privkey", f("ca.key"), "--outfile",
              f("srv.pem")});
    std::stringstream ss;
    ss << std::ifstream(f("ca.pem")).rdbuf();
    ca_pem = ss.str();
    // One Options value is altered step by step between the fronts, so the order of these blocks
    // matters. h1_sink gets its "http/1.1" from the block before it, and raw_front has to clear
    // the list again.
    fake_https::TlsFront::Options o;
    o.cert_file = f("srv.pem");
    o.key_file = f("srv.key");
    o.h1_backend = peers().h1.port();
    o.h2_backend = peers().h2.port();
    front = std::make_unique<fake_https::TlsFront>(o);
    o.alpn = {"h2"};
    h2_only = std::make_unique<fake_https::TlsFront>(o);
    o.alpn = {"http/1.1"};
    h1_only = std::make_unique<fake_https::TlsFront>(o);
    o.h1_backend = peers().h1_sink.port();
    h1_sink = std::make_unique<fake_https::TlsFront>(o);
    o.alpn = {};
    o.h1_backend = peers().raw.port();
    raw_front = std::make_unique<fake_https::TlsFront>(o);
  }
  ~TlsPeers() { std::filesystem::remove_all(dir); }
};

TlsPeers& tls_peers() {
  static TlsPeers p;
  return p;
}

// One runtime with two worker threads for all cases. The benchmark thread itself waits in block_on
// while the requests run.
std::shared_ptr<base::Runtime> runtime() {
  static auto rt = base::Runtime::build({.worker_threads = 2}).value();
  return rt;
}

// A new engine client at each call. With `real_tls` it trusts the bench root and not the system's
// roots, otherwise a fake TLS layer is put in. The proxy is turned off so that proxy settings on
// the machine can't send the local requests elsewhere.
std::shared_ptr<client::Adapter> adapter(bool nodelay, bool real_tls = false) {
  client::ConnectorBuilder b;
  if (real_tls) {
    b.tls_context.trust_native_roots = false;
    b.tls_context.extra_pem_certificates = {tls_peers().ca_pem};
  } else {
    b.tls = std::make_shared<test_servers::FakeTls>(true);
  }
  b.proxy_config = proxy::ProxyConfig::disabled();
  b.enable_tcp_nodelay = nodelay;
  b.executor = runtime()->executor();
  return b.build();
}

// Sends one GET and returns the number of body bytes. The body is read to its end, marked by an
// empty optional, both to count it and because an HTTP/1.1 connection can't take another request
// before that. Errors throw, so they come out of block_on. The parameters are values because the
// coroutine may outlive the caller's expressions.
base::Task<size_t> one(std::shared_ptr<client::Adapter> a, std::string url) {
  auto r = co_await a->send(Request("GET", url));
  if (!r) throw std::runtime_error(r.error().debug());
  size_t n = 0;
  for (;;) {
    auto c = co_await r->body().next();
    if (!c) throw std::runtime_error(c.error().display());
    if (!*c) break;
    n += (*c)->size();
  }
  co_return n;
}

// A request starts when the one before it has been read whole, so each latency covers sending,
// waiting and the full body. `lat` is a bare pointer and must outlive the task.
base::Task<void> sequential(std::shared_ptr<client::Adapter> a, std::string url, int n,
                            std::vector<double>* lat) {
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    co_await one(a, url);
    lat->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
}

// Splits `n` over `width` chains of sequential requests. The division drops the remainder: 200
// over 16 gives 12 each, 192 in all, and callers count (BATCH / 16) * 16 for that reason. Each
// chain appends to its own vector, so the two worker threads need no lock, and `lat` must hold at
// least `width` vectors.
base::Task<void> in_flight(std::shared_ptr<client::Adapter> a, std::string url, int n, int width,
                           std::vector<std::vector<double>>* lat) {
  base::JoinSet<void> set(co_await boost::asio::this_coro::executor);
  for (int w = 0; w < width; ++w) set.spawn(sequential(a, url, n / width, &(*lat)[w]));
  co_await set.join_all();
}

void report(benchmark::State& state, std::vector<double> lat, int64_t requests) {
  state.SetItemsProcessed(requests);
  if (lat.empty()) return;
  std::sort(lat.begin(), lat.end());
  state.counters["p99_us"] = lat[static_cast<size_t>(0.99 * static_cast<double>(lat.size() - 1))];
  state.counters["p50_us"] = lat[lat.size() / 2];
}

void BM_Engine_H1_SmallGet(benchmark::State& state) {
  auto a = adapter(state.range(0) != 0);
  auto url = peers().h1.url("/small");
  std::vector<double> lat;
  base::block_on(*runtime(), one(a, url));  // the connection is open before timing starts
  for (auto _ : state) base::block_on(*runtime(), sequential(a, url, BATCH, &lat));
  report(state, lat, state.iterations() * BATCH);
  state.SetLabel(state.range(0) ? "nodelay on" : "nodelay off");
}
// The work is done on the runtime's threads, so the benchmark thread's CPU time would miss most of
// it; wall time is used here and in the other cases. The argument turns TCP_NODELAY off or on.
BENCHMARK(BM_Engine_H1_SmallGet)->Arg(0)->Arg(1)->UseRealTime();

void BM_Engine_H2_SmallGet16(benchmark::State& state) {
  auto a = adapter(state.range(0) != 0);
  auto url = peers().h2.url("/small");
  // Kept across iterations, so the percentiles cover the whole run after the 16 vectors are joined
  // below.
  std::vector<std::vector<double>> lat(16);
  base::block_on(*runtime(), one(a, url));
  for (auto _ : state) base::block_on(*runtime(), in_flight(a, url, BATCH, 16, &lat));
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  report(state, all, state.iterations() * (BATCH / 16) * 16);
  state.SetLabel(state.range(0) ? "nodelay on" : "nodelay off");
}
BENCHMARK(BM_Engine_H2_SmallGet16)->Arg(0)->Arg(1)->UseRealTime();

void BM_Engine_Download100MB(benchmark::State& state) {
  auto a = adapter(false);
  bool h2 = state.range(0) != 0;
  // The HTTP/2 server is told the size in the path, while h1_big sends its one body whatever the
  // path.
  auto url = h2 ? peers().h2.url("/big/" + std::to_string(BIG)) : peers().h1_big.url("http", "/big");
  for (auto _ : state) {
    auto n = base::block_on(*runtime(), one(a, url));
    if (n != BIG) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
  state.SetLabel(h2 ? "HTTP/2" : "HTTP/1.1");
}
BENCHMARK(BM_Engine_Download100MB)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The answer to a request, read whole.
base::Task<std::string> answer_of(std::shared_ptr<client::Adapter> a, Request req) {
  auto r = co_await a->send(std::move(req));
  if (!r) throw std::runtime_error(r.error().debug());
  std::string answer;
  for (;;) {
    auto c = co_await r->body().next();
    if (!c) throw std::runtime_error(c.error().display());
    if (!*c) break;
    answer.append((*c)->as_view());
  }
  co_return answer;
}

// The stream can be read once, so a new one is made for every upload. Its BIG bytes are generated
// as they are sent, not held in memory.
base::Task<std::string> upload(std::shared_ptr<client::Adapter> a, std::string url) {
  auto body = klt_tamber_types::SdkBody::from_stream(
      std::make_unique<test_servers::Generated>(BIG, false, klt_tamber_types::body::Trailers{}, nullptr));
  co_return co_await answer_of(std::move(a), Request("PUT", url, std::move(body)));
}

// A stream body of unknown length: chunked on HTTP/1.1, DATA frames under flow control on HTTP/2.
void BM_Engine_Upload100MB(benchmark::State& state) {
  bool h2 = state.range(0) != 0;
  client::ConnectorBuilder b;
  // The argument chooses the protocol, and the port in the URL below has to be that of the server
  // which speaks it.
  b.tls = std::make_shared<test_servers::FakeTls>(h2);
  b.proxy_config = proxy::ProxyConfig::disabled();
  b.executor = runtime()->executor();
  auto a = b.build();
  auto url = "https://127.0.0.1:" + std::to_string(h2 ? peers().h2.port() : peers().h1_sink.port()) + "/sink";
  // The sink answers with the bytes it received and how many were wrong, so a good upload begins
  // "104857600 bad 0 check ". Only this prefix is compared; what follows it may vary.
  const std::string want = std::to_string(BIG) + " bad 0 check ";
  for (auto _ : state) {
    auto got = base::block_on(*runtime(), upload(a, url));
    if (!got.starts_with(want)) state.SkipWithError(("upload arrived as " + got).c_str());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
  state.SetLabel(h2 ? "HTTP/2" : "HTTP/1.1 chunked");
}
BENCHMARK(BM_Engine_Upload100MB)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Connects anew in each iteration because the raw server sends its body once for each connection.
// The read loop ends when the server closes, which shows up as an error code, and the byte count
// then tells a full download from a broken one.
void BM_RawTcp_Download100MB(benchmark::State& state) {
  boost::asio::io_context ctx;
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    test_servers::tcp::socket s(ctx);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), peers().raw.port()});
    // The server waits for this byte before it writes anything.
    boost::asio::write(s, boost::asio::buffer("x", 1));
    size_t n = 0;
    boost::system::error_code ec;
    while (!ec) n += s.read_some(boost::asio::buffer(buf), ec);
    if (n != BIG) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
}
BENCHMARK(BM_RawTcp_Download100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Engine_Https_SmallGet(benchmark::State& state) {
  auto a = adapter(false, true);
  const bool h2 = state.range(0) != 0;
  auto url = tls_peers().front->url("localhost", "/small");
  // Static, so that the front is made once although the benchmark body runs several times.
  // tls_peers() has already been built by adapter(false, true) above, so the certificate files
  // exist.
  if (!h2) {
    // An HTTP/1.1-only front for this case.
    static auto o = [] {
      fake_https::TlsFront::Options opt;
      opt.cert_file = (tls_peers().dir / "srv.pem").string();
      opt.key_file = (tls_peers().dir / "srv.key").string();
      opt.alpn = {"http/1.1"};
      opt.h1_backend = peers().h1.port();
      return std::make_unique<fake_https::TlsFront>(opt);
    }();
    url = o->url("localhost", "/small");
  }
  // Opens the connection and does the TLS handshake before timing starts.
  base::block_on(*runtime(), one(a, url));
  if (h2) {
    std::vector<std::vector<double>> lat(16);
    for (auto _ : state) base::block_on(*runtime(), in_flight(a, url, BATCH, 16, &lat));
    std::vector<double> all;
    for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
    report(state, all, state.iterations() * (BATCH / 16) * 16);
  } else {
    std::vector<double> lat;
    for (auto _ : state) base::block_on(*runtime(), sequential(a, url, BATCH, &lat));
    report(state, lat, state.iterations() * BATCH);
  }
  state.SetLabel(h2 ? "HTTP/2, 16 in flight" : "HTTP/1.1, one connection");
}
BENCHMARK(BM_Engine_Https_SmallGet)->Arg(0)->Arg(1)->UseRealTime();

void BM_Engine_Https_Download100MB(benchmark::State& state) {
  auto a = adapter(false, true);
  const bool h2 = state.range(0) != 0;
  // The front picks the backend by ALPN; /big on HTTP/1.1, /big/N on HTTP/2.
  auto url = tls_peers().front->url("localhost", h2 ? "/big/" + std::to_string(BIG) : "/big");
  if (!h2) {
    static auto o = [] {
      fake_https::TlsFront::Options opt;
      opt.cert_file = (tls_peers().dir / "srv.pem").string();
      opt.key_file = (tls_peers().dir / "srv.key").string();
      opt.alpn = {"http/1.1"};
      // The backend is h1_big and not the h1 server used by the shared front, so that the peer
      // costs no more than the raw writer.
      opt.h1_backend = peers().h1_big.port();
      return std::make_unique<fake_https::TlsFront>(opt);
    }();
    url = o->url("localhost", "/big");
  }
  for (auto _ : state) {
    auto n = base::block_on(*runtime(), one(a, url));
    if (n != BIG) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
  state.SetLabel(h2 ? "HTTP/2" : "HTTP/1.1");
}
BENCHMARK(BM_Engine_Https_Download100MB)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Our TLS client alone over a blocking socket, reading the raw download through the same front.
void BM_TlsRecord_Download100MB(benchmark::State& state) {
  auto cfg = tls::ClientConfig::current();
  auto roots = std::make_shared<tls::x509::RootStore>();
  // The bench root is the one certificate in the store, so the handshake succeeds against the
  // fronts made here.
  roots->add_pem(tls_peers().ca_pem);
  cfg.roots = roots;
  std::vector<uint8_t> buf(64 * 1024);
  for (auto _ : state) {
    boost::asio::io_context ctx;
    test_servers::tcp::socket s(ctx);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), tls_peers().raw_front->port()});
    // The client does no socket work itself: take_output gives the bytes to send, feed takes those
    // received, and take_plaintext gives what they decrypt to. The loop below moves the bytes
    // between it and the socket. A new client and connection in each iteration puts the handshake
    // inside the measured time.
    auto c = std::move(*tls::Client::connect(cfg, "localhost"));
    size_t n = 0;
    bool sent = false;
    boost::system::error_code ec;
    for (;;) {
      // Output goes out before each blocking read. In the first round this is the client's opening
      // message; reading first would leave both sides waiting for each other.
      auto out = c->take_output();
      if (!out.empty()) boost::asio::write(s, boost::asio::buffer(out), ec);
      // Once the handshake is done, the single byte that the raw server waits for is written, one
      // time only. The `continue` goes back to take_output so that the encrypted byte is sent
      // before the next read blocks.
      if (c->handshake_complete() && !sent) {
        (void)c->write(tls::ByteView(reinterpret_cast<const uint8_t*>("x"), 1));
        sent = true;
        continue;
      }
      size_t got = s.read_some(boost::asio::buffer(buf), ec);
      if (ec) break;
      if (!c->feed(tls::ByteView(buf.data(), got))) break;
      n += c->take_plaintext().size();
      // Stops on the byte count, without waiting for the server to close the connection.
      if (n >= BIG) break;
    }
    if (n != BIG) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
}
BENCHMARK(BM_TlsRecord_Download100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef HAVE_SOUP3
// A session that trusts the bench root only.
SoupSession* soup_https_session() {
  // The caller owns the returned session and must unref it. The database is released here because
  // the session keeps its own reference.
  SoupSession* session = soup_session_new();
  GError* err = nullptr;
  GTlsDatabase* db = g_tls_file_database_new((tls_peers().dir / "ca.pem").c_str(), &err);
  if (db != nullptr) {
    soup_session_set_tls_database(session, db);
    g_object_unref(db);
  }
  if (err) g_error_free(err);
  return session;
}

// Small GETs one after another on `session` (which this takes), with their latencies.
void soup_small_gets(benchmark::State& state, SoupSession* session, const std::string& url) {
  std::vector<double> lat;
  // One GET with its own message, which is released on success and on failure. It is called once
  // before the loop, so that opening the connection is not among the latencies.
  auto get = [&] {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    GError* err = nullptr;
    GBytes* b = soup_session_send_and_read(session, msg, nullptr, &err);
    if (b == nullptr) {
      state.SkipWithError(err ? err->message : "soup failed");
      if (err) g_error_free(err);
    } else {
      g_bytes_unref(b);
    }
    g_object_unref(msg);
  };
  get();
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) {
      auto t0 = Clock::now();
      get();
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  report(state, lat, state.iterations() * BATCH);
  g_object_unref(session);
}

// One BIG-byte download an iteration on `session` (which this takes).
void soup_downloads(benchmark::State& state, SoupSession* session, const std::string& url) {
  for (auto _ : state) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    GError* err = nullptr;
    GBytes* b = soup_session_send_and_read(session, msg, nullptr, &err);
    // The null check comes first because a failed send gives no bytes to measure. In that case
    // `err` holds the reason; a body of the wrong size leaves it null and gives the fixed text.
    if (b == nullptr || g_bytes_get_size(b) != BIG)
      state.SkipWithError(err ? err->message : "short download");
    if (b) g_bytes_unref(b);
    if (err) g_error_free(err);
    g_object_unref(msg);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
  g_object_unref(session);
}

void BM_Soup_Https_SmallGet(benchmark::State& state) {
  soup_small_gets(state, soup_https_session(), tls_peers().front->url("localhost", "/small"));
}
BENCHMARK(BM_Soup_Https_SmallGet)->UseRealTime();

void BM_Soup_Https_Download100MB(benchmark::State& state) {
  soup_downloads(state, soup_https_session(),
                 tls_peers().front->url("localhost", "/big/" + std::to_string(BIG)));
}
BENCHMARK(BM_Soup_Https_Download100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// A plain session against the same server and path as BM_Engine_H1_SmallGet, so the two rows can
// be compared.
void BM_Soup_H1_SmallGet(benchmark::State& state) {
  soup_small_gets(state, soup_session_new(), peers().h1.url("/small"));
}
BENCHMARK(BM_Soup_H1_SmallGet)->UseRealTime();

void BM_Soup_Download100MB(benchmark::State& state) {
  soup_downloads(state, soup_session_new(), peers().h1_big.url("http", "/big"));
}
BENCHMARK(BM_Soup_Download100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- side by side with libsoup ----------------------------------------------------------------
// Each row runs the engine (with our TLS client) and libsoup (over GnuTLS through glib-networking)
// against the same TLS front, one after the other in every iteration, with the order swapped each
// time. The counters are the medians of each client's time and of the iteration's ratio, ours over
// the peer's. Each front agrees to one protocol only, and both clients' protocols are checked.

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// `ours` and `peer` take no arguments, and each call must do one whole batch and return when it is
// finished. The benchmark has to be registered with UseManualTime, since the time of an iteration
// is set by hand here.
template <class Ours, class Peer>
void side_by_side(benchmark::State& state, Ours ours, Peer peer) {
  std::vector<double> o, p, ratio;
  auto ms = [](auto& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  // Swapping the order spreads what the first run does to the second (caches, CPU clock) over both
  // clients. With 9 iterations the engine goes first in 5 and libsoup in 4.
  bool ours_first = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (ours_first) {
      a = ms(ours);
      b = ms(peer);
    } else {
      b = ms(peer);
      a = ms(ours);
    }
    ours_first = !ours_first;
    o.push_back(a);
    p.push_back(b);
    // The ratio is taken within each iteration, so slow phases of the machine hit both sides of
    // it. Its median need not equal ours_ms / peer_ms: pairs (10, 20), (30, 20), (12, 40) give a
    // median ratio of 0.5, while the medians 12 and 20 would give 0.6.
    ratio.push_back(a / b);
    // In seconds, so 250 ms is passed as 0.25. Only the engine's time is handed over, so the row's
    // time and any rate derived from it are the engine's, and libsoup shows up in the counters
    // alone.
    state.SetIterationTime(a / 1000);
  }
  state.counters["ours_ms"] = median(o);
  state.counters["peer_ms"] = median(p);
  state.counters["ratio"] = median(ratio);
}

fake_https::TlsFront& front_for(bool h2) { return h2 ? *tls_peers().h2_only : *tls_peers().h1_only; }

// The engine with its connection to `front` open, checked to speak the protocol asked for.
std::shared_ptr<client::Adapter> warm_engine(benchmark::State& state, fake_https::TlsFront& front,
                                             const std::string& url, bool h2) {
  auto a = adapter(false, true);
  base::block_on(*runtime(), one(a, url));
  // The front is shared by both clients and lives through all runs, so its list also has entries
  // from earlier connections. The last one belongs to the request just made, which is why this is
  // checked before libsoup connects.
  auto seen = front.protocols();
  if (seen.empty() || seen.back() != (h2 ? "h2" : "http/1.1"))
    state.SkipWithError("the engine did not speak the protocol asked for");
  return a;
}

// One request of libsoup's; the answer's body, or nullopt when it failed or came over another
// protocol than `h2` says.
std::optional<std::string> soup_send(SoupSession* session, SoupMessage* msg, bool h2) {
  // Takes over `msg` and releases it on every path. The protocol can be checked only after the
  // send, when the version in use is known.
  GError* err = nullptr;
  GBytes* b = soup_session_send_and_read(session, msg, nullptr, &err);
  std::optional<std::string> out;
  if (b != nullptr && soup_message_get_http_version(msg) == (h2 ? SOUP_HTTP_2_0 : SOUP_HTTP_1_1)) {
    gsize n = 0;
    const auto* d = static_cast<const char*>(g_bytes_get_data(b, &n));
    // Copied because the data belongs to `b`, which is released next.
    out = std::string(d, n);
  }
  if (b) g_bytes_unref(b);
  if (err) g_error_free(err);
  g_object_unref(msg);
  return out;
}

// A failure and an empty body both give 0, so this suits only resources that have a body. The
// small answer over HTTP/1.1 is 19 bytes.
size_t soup_get(SoupSession* session, const std::string& url, bool h2) {
  auto body = soup_send(session, soup_message_new("GET", url.c_str()), h2);
  return body ? body->size() : 0;
}

// 1000 small GETs one after another on one kept-alive connection.
void BM_SideBySide_SmallGets(benchmark::State& state) {
  const bool h2 = state.range(0) != 0;
  constexpr int N = 1000;
  auto url = front_for(h2).url("localhost", "/small");
  auto a = warm_engine(state, front_for(h2), url, h2);
  SoupSession* session = soup_https_session();
  // Also opens libsoup's connection, so neither client pays for a handshake in the timed part. An
  // error set here, before the loop, keeps the loop from running.
  if (soup_get(session, url, h2) == 0) state.SkipWithError("libsoup did not speak the protocol asked for");
  std::vector<double> lat;
  side_by_side(
      state, [&] { base::block_on(*runtime(), sequential(a, url, N, &lat)); },
      [&] {
        for (int i = 0; i < N; ++i) {
          if (soup_get(session, url, h2) == 0) state.SkipWithError("libsoup GET failed");
        }
      });
  g_object_unref(session);
  state.SetLabel(h2 ? "HTTP/2, 1000 GETs" : "HTTP/1.1, 1000 GETs");
}
// The iteration count is fixed and odd, so each median is a value that was really measured. Manual
// time is needed because an iteration also contains libsoup's batch.
BENCHMARK(BM_SideBySide_SmallGets)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 100 downloads of 1 MiB one after another on one connection.
void BM_SideBySide_Downloads1MB(benchmark::State& state) {
  const bool h2 = state.range(0) != 0;
  constexpr int N = 100;
  // The HTTP/2 server makes a body of the size in the path. The HTTP/1.1 server would answer any
  // path starting with "/big" with 100 MiB, so it has a path of its own for 1 MiB.
  auto url = front_for(h2).url("localhost", h2 ? "/big/" + std::to_string(MB) : "/mb");
  auto a = warm_engine(state, front_for(h2), url, h2);
  SoupSession* session = soup_https_session();
  if (soup_get(session, url, h2) != MB) state.SkipWithError("libsoup did not speak the protocol asked for");
  side_by_side(
      state,
      [&] {
        for (int i = 0; i < N; ++i) {
          if (base::block_on(*runtime(), one(a, url)) != MB) state.SkipWithError("short download");
        }
      },
      [&] {
        for (int i = 0; i < N; ++i) {
          if (soup_get(session, url, h2) != MB) state.SkipWithError("libsoup download failed");
        }
      });
  g_object_unref(session);
  // Counts the engine's bytes only, to match the manual time: 7 iterations of 100 downloads make
  // 700 MiB.
  state.SetBytesProcessed(state.iterations() * N * static_cast<int64_t>(MB));
  state.SetLabel(h2 ? "HTTP/2, 100 x 1 MiB" : "HTTP/1.1, 100 x 1 MiB");
}
BENCHMARK(BM_SideBySide_Downloads1MB)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A body in memory has a known length and is sent with it, unlike the stream in upload. `body` is
// this call's own Bytes value, so moving it on leaves the caller's value fit for the next POST.
base::Task<std::string> post(std::shared_ptr<client::Adapter> a, std::string url,
                             klt_tamber_types::Bytes body) {
  co_return co_await answer_of(std::move(a),
                               Request("POST", url, klt_tamber_types::SdkBody::from(std::move(body))));
}

// 5 POSTs of an 8 MiB body held in memory (sent with its length) over HTTP/1.1, to a sink that
// checks every byte.
void BM_SideBySide_Upload8MB(benchmark::State& state) {
  constexpr int N = 5;
  constexpr size_t SIZE = 8u << 20;
  auto& front = *tls_peers().h1_sink;
  auto url = front.url("localhost", "/sink");
  std::string made(SIZE, '\0');
  // Every byte follows from its position, by the same function the test servers provide for
  // uploads, so the sink can count the wrong ones. Both clients send this same content.
  for (size_t i = 0; i < SIZE; ++i) made[i] = test_servers::upload_byte(i);
  const klt_tamber_types::Bytes bytes(made);
  GBytes* gbytes = g_bytes_new(made.data(), made.size());
  // Compared whole, unlike in the 100 MB upload: all 8388608 bytes arrived, none was bad, and the
  // body was framed by its length and not in chunks.
  const std::string want = std::to_string(SIZE) + " bad 0 check  framing length";
  auto a = adapter(false, true);
  SoupSession* session = soup_https_session();
  auto ours = [&] { return base::block_on(*runtime(), post(a, url, bytes)); };
  auto peer = [&] {
    SoupMessage* msg = soup_message_new("POST", url.c_str());
    // Each POST needs a new message, but all of them share `gbytes`, which is released after the
    // last one.
    soup_message_set_request_body_from_bytes(msg, "application/octet-stream", gbytes);
    // A failed send, or an answer over another protocol than HTTP/1.1, turns into an empty string,
    // which can't equal `want`.
    return soup_send(session, msg, false).value_or("");
  };
  // These first uploads are untimed: they open each client's connection and check its answer.
  // ours() stands first in the condition because the front's protocol list has the engine's entry
  // only after it has connected.
  if (ours() != want || front.protocols().back() != "http/1.1")
    state.SkipWithError("the engine's upload failed");
  if (peer() != want) state.SkipWithError("libsoup's upload failed");
  side_by_side(
      state,
      [&] {
        for (int i = 0; i < N; ++i) {
          if (ours() != want) state.SkipWithError("the engine's upload failed");
        }
      },
      [&] {
        for (int i = 0; i < N; ++i) {
          if (peer() != want) state.SkipWithError("libsoup's upload failed");
        }
      });
  g_bytes_unref(gbytes);
  g_object_unref(session);
  state.SetBytesProcessed(state.iterations() * N * static_cast<int64_t>(SIZE));
  state.SetLabel("HTTP/1.1, 5 x 8 MiB in memory");
}
BENCHMARK(BM_SideBySide_Upload8MB)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
