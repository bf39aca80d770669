#pragma once
// Local peers for the engine's tests: an HTTP/1.1 server whose answers a test scripts, an HTTP/2
// server on nghttp2's server session, and TLS stand-ins for the connect seam. Each runs on its own
// threads with blocking sockets on 127.0.0.1.

#include <nghttp2/nghttp2.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "klt_tamber_http_client/stream.h"
#include "klt_tamber_types/body.h"

namespace test_servers {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Accepts on 127.0.0.1 and runs `serve` for each connection on its own thread.
class Listener {
 public:
  explicit Listener(std::function<void(tcp::socket&)> serve) : serve_(std::move(serve)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      for (;;) {
        auto s = std::make_shared<tcp::socket>(ctx_);
        boost::system::error_code ec;
        acceptor_.accept(*s, ec);
        if (ec || stop_) return;
        ++accepted_;
        s->set_option(tcp::no_delay(true), ec);  // as servers usually run
        std::lock_guard lk(mu_);
        sockets_.push_back(s);
        workers_.emplace_back([this, s] {
          serve_(*s);
          boost::system::error_code e2;
          // Under the lock: the destructor shuts every socket down from its own thread.
          std::lock_guard done(mu_);
          s->shutdown(tcp::socket::shutdown_both, e2);
          s->close(e2);
          ++closed_;
        });
      }
    });
  }
  ~Listener() {
    stop_ = true;
    boost::system::error_code ec;
    // Wake the accept with a connection of our own, then end every connection.
    {
      tcp::socket poke(ctx_);
      poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    }
    thread_.join();
    {
      std::lock_guard lk(mu_);
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ec);
    }
    for (auto& w : workers_) w.join();
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Connections this side has ended.
  int closed() const { return closed_.load(); }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::function<void(tcp::socket&)> serve_;
  asio::io_context ctx_;
  tcp::acceptor acceptor_{ctx_};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::mutex mu_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

// The byte at `pos` of a generated upload: a chunk sent twice, dropped or out of order shows.
inline char upload_byte(uint64_t pos) { return static_cast<char>(pos + (pos >> 16) * 7); }

struct SeenRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;
};

// HTTP/1.1: each request is parsed with Beast and answered with the raw bytes `answer` returns;
// an empty answer closes the connection without a word, "HOLD" keeps it open and silent, "RESET"
// resets it (the request was read whole), an answer starting "PARTIAL:" is written and the
// connection then kept open and silent, and one starting "CLOSE:" is written and the connection
// closed.
class H1Server {
 public:
  using Answer = std::function<std::string(const SeenRequest&)>;
  explicit H1Server(Answer answer)
      : answer_(std::move(answer)), listener_([this](tcp::socket& s) { serve(s); }) {}
  uint16_t port() const { return listener_.port(); }
  int connections() const { return listener_.accepted(); }
  int closed() const { return listener_.closed(); }
  std::string url(const std::string& path) const { return listener_.url("http", path); }
  std::vector<SeenRequest> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  void serve(tcp::socket& s) {
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> p;
      p.body_limit(1 << 30);
      boost::system::error_code ec;
      http::read(s, buf, p, ec);
      if (ec) return;
      auto& m = p.get();
      SeenRequest r{std::string(m.method_string()), std::string(m.target()), m.body(), {}};
      for (const auto& f : m) r.headers[std::string(f.name_string())] = std::string(f.value());
      {
        std::lock_guard lk(mu_);
        seen_.push_back(r);
      }
      auto out = answer_(r);
      if (out.empty()) return;
      if (out == "HOLD") {
        char c;
        s.read_some(asio::buffer(&c, 1), ec);
        return;
      }
      if (out.starts_with("PARTIAL:")) {
        // Written, then nothing more while the connection stays open: a body that stalls.
        asio::write(s, asio::buffer(out.substr(8)), ec);
        char c;
        s.read_some(asio::buffer(&c, 1), ec);
        return;
      }
      if (out == "RESET") {
        s.set_option(asio::socket_base::linger(true, 0), ec);
        s.close(ec);
        return;
      }
      bool close = out.starts_with("CLOSE:");
      asio::write(s, asio::buffer(close ? out.substr(6) : out), ec);
      if (ec || close) return;
    }
  }
  Answer answer_;
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
  Listener listener_;
};

inline std::string ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// HTTP/2 over cleartext (the client learns "h2" from the TLS stand-in). Paths choose behaviour:
// "/rst/<code>" resets the stream, "/goaway" sends GOAWAY refusing it, "/echo" returns the body,
// "/big/<n>" returns n bytes, "/sink" checks an upload_byte() body without keeping it and returns
// "<bytes> bad <mismatches> check <x-check trailer>", anything else returns the path.
class H2Server {
 public:
  H2Server() : listener_([this](tcp::socket& s) { serve(s); }) {}
  uint16_t port() const { return listener_.port(); }
  int connections() const { return listener_.accepted(); }
  std::string url(const std::string& path) const { return listener_.url("https", path); }
  // Streams the server has seen open at once, at most.
  int max_concurrent() const { return max_open_.load(); }
  // Body bytes handed to the session for "/counted/N" streams: what flow control let out.
  size_t counted_sent() const { return counted_sent_.load(); }

 private:
  struct Stream {
    std::string path, body, out, check;
    uint64_t sunk = 0, bad = 0;
    size_t sent = 0;
    std::atomic<size_t>* counter = nullptr;
  };
  struct Session {
    H2Server* server;
    tcp::socket* sock;
    nghttp2_session* s = nullptr;
    std::map<int32_t, Stream> streams;
    int open = 0;
  };

  static ssize_t send_cb(nghttp2_session*, const uint8_t* data, size_t len, int, void* user) {
    auto* ss = static_cast<Session*>(user);
    boost::system::error_code ec;
    asio::write(*ss->sock, asio::buffer(data, len), ec);
    return ec ? ssize_t{NGHTTP2_ERR_CALLBACK_FAILURE} : static_cast<ssize_t>(len);
  }
  static int begin_headers(nghttp2_session*, const nghttp2_frame* f, void* user) {
    auto* ss = static_cast<Session*>(user);
    if (f->hd.type == NGHTTP2_HEADERS && f->headers.cat == NGHTTP2_HCAT_REQUEST) {
      ss->streams[f->hd.stream_id];
      ++ss->open;
      int prev = ss->server->max_open_.load();
      while (ss->open > prev && !ss->server->max_open_.compare_exchange_weak(prev, ss->open)) {
      }
    }
    return 0;
  }
  static int on_header(nghttp2_session*, const nghttp2_frame* f, const uint8_t* n, size_t nl,
                       const uint8_t* v, size_t vl, uint8_t, void* user) {
    auto* ss = static_cast<Session*>(user);
    std::string_view name(reinterpret_cast<const char*>(n), nl);
    if (name == ":path") ss->streams[f->hd.stream_id].path.assign(reinterpret_cast<const char*>(v), vl);
    if (name == "x-check") ss->streams[f->hd.stream_id].check.assign(reinterpret_cast<const char*>(v), vl);
    return 0;
  }
  static int on_data(nghttp2_session*, uint8_t, int32_t id, const uint8_t* d, size_t len, void* user) {
    auto& st = static_cast<Session*>(user)->streams[id];
    if (st.path != "/sink") {
      st.body.append(reinterpret_cast<const char*>(d), len);
      return 0;
    }
    for (size_t i = 0; i < len; ++i) st.bad += static_cast<char>(d[i]) != upload_byte(st.sunk + i);
    st.sunk += len;
    return 0;
  }
  static ssize_t read_cb(nghttp2_session*, int32_t, uint8_t* buf, size_t len, uint32_t* flags,
                         nghttp2_data_source* src, void*) {
    auto* st = static_cast<Stream*>(src->ptr);
    size_t n = std::min(len, st->out.size() - st->sent);
    std::memcpy(buf, st->out.data() + st->sent, n);
    st->sent += n;
    if (st->counter != nullptr) *st->counter += n;
    if (st->sent == st->out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  static int on_frame(nghttp2_session* s, const nghttp2_frame* f, void* user) {
    auto* ss = static_cast<Session*>(user);
    if ((f->hd.type != NGHTTP2_HEADERS && f->hd.type != NGHTTP2_DATA) ||
        !(f->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
      return 0;
    }
    auto id = f->hd.stream_id;
    auto& st = ss->streams[id];
    if (st.path.starts_with("/rst/")) {
      nghttp2_submit_rst_stream(s, NGHTTP2_FLAG_NONE, id,
                                static_cast<uint32_t>(std::stoul(st.path.substr(5))));
      return 0;
    }
    if (st.path == "/goaway") {
      nghttp2_submit_goaway(s, NGHTTP2_FLAG_NONE, id - 2 > 0 ? id - 2 : 0, uint32_t{NGHTTP2_NO_ERROR},
                            nullptr, 0);
      return 0;
    }
    if (st.path == "/echo") {
      st.out = st.body;
    } else if (st.path == "/sink") {
      st.out = std::to_string(st.sunk) + " bad " + std::to_string(st.bad) + " check " + st.check;
    } else if (st.path.starts_with("/big/")) {
      st.out.assign(std::stoul(st.path.substr(5)), 'x');
    } else if (st.path.starts_with("/counted/")) {
      st.out.assign(std::stoul(st.path.substr(9)), 'x');
      st.counter = &ss->server->counted_sent_;
    } else {
      st.out = st.path;
    }
    std::string len = std::to_string(st.out.size());
    static const std::string S = ":status", C = "200", L = "content-length";
    nghttp2_nv nv[] = {
        {(uint8_t*)S.data(), (uint8_t*)C.data(), S.size(), C.size(), NGHTTP2_NV_FLAG_NONE},
        {(uint8_t*)L.data(), (uint8_t*)len.data(), L.size(), len.size(), NGHTTP2_NV_FLAG_NONE},
    };
    nghttp2_data_provider prov;
    prov.source.ptr = &st;
    prov.read_callback = read_cb;
    nghttp2_submit_response(s, id, nv, 2, &prov);
    return 0;
  }
  static int on_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    auto* ss = static_cast<Session*>(user);
    ss->streams.erase(id);
    --ss->open;
    return 0;
  }

  // Everything the session has to say goes out in one write.
  static bool flush(Session& ss) {
    std::string out;
    for (;;) {
      const uint8_t* data = nullptr;
      auto n = nghttp2_session_mem_send(ss.s, &data);
      if (n < 0) return false;
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    boost::system::error_code ec;
    if (!out.empty()) asio::write(*ss.sock, asio::buffer(out), ec);
    return !ec;
  }

  void serve(tcp::socket& sock) {
    Session ss{this, &sock, nullptr, {}, 0};
    nghttp2_session_callbacks* cb;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_send_callback(cb, send_cb);
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_close);
    nghttp2_session_server_new(&ss.s, cb, &ss);
    nghttp2_session_callbacks_del(cb);
    nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000}};
    nghttp2_submit_settings(ss.s, NGHTTP2_FLAG_NONE, iv, 1);
    flush(ss);
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
      boost::system::error_code ec;
      size_t n = sock.read_some(asio::buffer(buf), ec);
      if (ec) break;
      if (nghttp2_session_mem_recv(ss.s, buf.data(), n) < 0) break;
      if (!flush(ss)) break;
    }
    nghttp2_session_del(ss.s);
  }

  std::atomic<int> max_open_{0};
  std::atomic<size_t> counted_sent_{0};
  Listener listener_;
};

// An upload of upload_byte()s made up as it is read; with a watch, it notes the most it was ever
// ahead of what the connection took.
class Generated final : public klt_tamber_types::body::BodyStream {
 public:
  struct Watch {
    std::atomic<uint64_t> written{0};
    std::atomic<int64_t> peak_ahead{0};
  };
  // `watch` may be null.
  Generated(uint64_t total, bool exact, klt_tamber_types::body::Trailers trailers,
            std::shared_ptr<Watch> watch)
      : total_(total), exact_(exact), trailers_(std::move(trailers)), watch_(std::move(watch)) {}
  base::Task<klt_tamber_types::body::Chunk> next() override {
    if (watch_) {
      int64_t ahead = static_cast<int64_t>(made_) - static_cast<int64_t>(watch_->written.load());
      if (ahead > watch_->peak_ahead.load()) watch_->peak_ahead = ahead;
    }
    if (made_ == total_) co_return std::optional<klt_tamber_types::Bytes>();
    std::string chunk(std::min<uint64_t>(64 * 1024, total_ - made_), '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = upload_byte(made_ + i);
    made_ += chunk.size();
    co_return std::optional<klt_tamber_types::Bytes>(klt_tamber_types::Bytes(std::move(chunk)));
  }
  base::Task<klt_tamber_types::body::TrailersResult> trailers() override {
    if (trailers_.empty()) co_return std::optional<klt_tamber_types::body::Trailers>();
    co_return std::optional<klt_tamber_types::body::Trailers>(trailers_);
  }
  bool is_end_stream() const override { return made_ == total_; }
  klt_tamber_types::body::SizeHint size_hint() const override {
    return exact_ ? klt_tamber_types::body::SizeHint::exact(total_ - made_)
                  : klt_tamber_types::body::SizeHint{0, std::nullopt};
  }

 private:
  uint64_t total_, made_ = 0;
  bool exact_;
  klt_tamber_types::body::Trailers trailers_;
  std::shared_ptr<Watch> watch_;
};

// HTTP/1.1: reads each request's body piece by piece, checks it against upload_byte() and answers
// "<bytes> bad <mismatches> check <x-check> framing <content-length or chunked>".
inline void h1_sink(tcp::socket& s) {
  boost::beast::flat_buffer buf;
  for (;;) {
    boost::system::error_code ec;
    http::request_parser<http::buffer_body> p;
    p.body_limit(boost::none);
    http::read_header(s, buf, p, ec);
    if (ec) return;
    std::string framing = p.get().has_content_length() ? "length" : p.get().chunked() ? "chunked" : "none";
    std::vector<char> tmp(1 << 16);
    uint64_t n = 0, bad = 0;
    while (!p.is_done()) {
      p.get().body().data = tmp.data();
      p.get().body().size = tmp.size();
      http::read(s, buf, p, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return;
      size_t got = tmp.size() - p.get().body().size;
      for (size_t i = 0; i < got; ++i) bad += tmp[i] != upload_byte(n + i);
      n += got;
    }
    std::string check(p.get()["x-check"]);
    boost::asio::write(s,
                       boost::asio::buffer(ok(std::to_string(n) + " bad " + std::to_string(bad) + " check " +
                                              check + " framing " + framing)),
                       ec);
    if (ec) return;
  }
}

// TLS stand-ins for the connect seam: the stream passes through unchanged, and reports "h2" when
// told to, so HTTP/2 runs over cleartext in tests.
class FakeTls final : public klt_tamber_http_client::TlsConnector {
 public:
  explicit FakeTls(bool h2) : h2_(h2) {}
  class Marked final : public klt_tamber_http_client::ByteStream {
   public:
    Marked(klt_tamber_http_client::BoxStream s, bool h2) : s_(std::move(s)), h2_(h2) {}
    base::Task<base::Result<size_t, std::error_code>> read_some(std::span<char> into) override {
      return s_->read_some(into);
    }
    base::Task<base::Result<void, std::error_code>> write_all(std::span<const char> b) override {
      return s_->write_all(b);
    }
    void close() override { s_->close(); }
    klt_tamber_http_client::ConnInfo info() const override {
      auto i = s_->info();
      i.negotiated_h2 = h2_;
      return i;
    }

   private:
    klt_tamber_http_client::BoxStream s_;
    bool h2_;
  };
  base::Task<base::Result<klt_tamber_http_client::BoxStream, base::BoxError>> handshake(
      klt_tamber_http_client::BoxStream s, std::string name, std::vector<std::string> alpn) const override {
    {
      std::lock_guard lk(mu_);
      names_.push_back(name);
      alpns_.push_back(alpn);
    }
    bool h2 = h2_ && std::find(alpn.begin(), alpn.end(), "h2") != alpn.end();
    co_return klt_tamber_http_client::BoxStream(std::make_unique<Marked>(std::move(s), h2));
  }
  std::vector<std::string> names() const {
    std::lock_guard lk(mu_);
    return names_;
  }
  std::vector<std::vector<std::string>> alpns() const {
    std::lock_guard lk(mu_);
    return alpns_;
  }

 private:
  bool h2_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> names_;
  mutable std::vector<std::vector<std::string>> alpns_;
};

// A handshake that waits for a server that never speaks.
class StalledTls final : public klt_tamber_http_client::TlsConnector {
 public:
  base::Task<base::Result<klt_tamber_http_client::BoxStream, base::BoxError>> handshake(
      klt_tamber_http_client::BoxStream s, std::string, std::vector<std::string>) const override {
    char c;
    co_await s->read_some(std::span<char>(&c, 1));
    co_return base::err(base::BoxError(base::StringError("handshake ended")));
  }
};

}  // namespace test_servers
