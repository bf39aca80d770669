/*
 * Sends HTTP requests over pooled connections and streams the responses back, as HTTP/1.1 or
 * HTTP/2 depending on the handshake. Engine::send takes a connection for the same origin from the
 * Pool, or opens one, then either hands the request to H2Conn::request or writes and parses
 * HTTP/1.1 itself. The response body keeps the connection in use: H1Body owns it until the message
 * ends, while H2Body shares it and reads its stream's events from a channel. Pool and H2Conn each
 * have their own mutex; where both are held, the pool's is taken first.
 */
#include "klt_tamber_http_client/engine.h"

// g++ 12 misreads the frame allocation of coroutines that return from inside a loop.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// g++ 12 reports a false uninitialised read in the optionals the upload race moves through the
// coroutine frame.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <nghttp2/nghttp2.h>

#include <boost/asio/this_coro.hpp>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.h"
#include "base/async/mpsc.h"
#include "base/async/oneshot.h"
#include "base/async/timer.h"
#include "base/hex.h"
#include "base/log.h"
#include "h1.h"
#include "klt_tamber_http_client/error.h"

namespace klt_tamber_http_client::engine {

namespace {

using base::ascii::iequals;
using base::ascii::lowercase;
using klt_tamber_types::Bytes;
using klt_tamber_types::body::BodyStream;
using klt_tamber_types::body::Chunk;
using klt_tamber_types::body::SizeHint;
using klt_tamber_types::body::Trailers;
using klt_tamber_types::body::TrailersResult;

constexpr size_t READ_CHUNK = 64 * 1024;
// How far an HTTP/2 upload reads ahead of what the session has framed.
constexpr size_t UPLOAD_BUFFER = 64 * 1024;

// The pointers borrow from `n` and `v`, so both strings must stay alive and unmoved until the
// nghttp2 submit call that takes the array has returned; nghttp2 makes its own copies there
// because no no-copy flag is set. NO_INDEX keeps a sensitive value out of the header compression
// table.
nghttp2_nv nv_of(const std::string& n, const std::string& v, bool sensitive) {
  nghttp2_nv nv;
  nv.name = reinterpret_cast<uint8_t*>(const_cast<char*>(n.data()));
  nv.namelen = n.size();
  nv.value = reinterpret_cast<uint8_t*>(const_cast<char*>(v.data()));
  nv.valuelen = v.size();
  nv.flags = sensitive ? NGHTTP2_NV_FLAG_NO_INDEX : NGHTTP2_NV_FLAG_NONE;
  return nv;
}

// Asks the stream for its own failure cause as well as taking the error code, so call it while
// `io` still exists, before the connection is reset.
BoxError io_err(const ByteStream& io, std::error_code ec) {
  return ProtocolError(ProtocolError::Kind::Io, IoError(ec, {}, io.failure_cause()));
}

// Idle timestamps and the checks against them both use this clock, so a caller's time source
// governs expiry throughout.
base::SystemTime now_of(const EngineOptions& o) {
  return o.time_source ? (*o.time_source)->now() : base::SystemTime::now();
}

// An age equal to the timeout already counts as expired. When duration_since yields no age, the
// connection counts as fresh.
bool expired(const EngineOptions& o, base::SystemTime since, base::SystemTime now) {
  auto age = now.duration_since(since);
  return age && *age >= o.pool_idle_timeout;
}

std::string pool_key(const Uri& uri) {
  auto u = uri.parsed();
  std::string port = u.has_port() ? std::string(u.port()) : (iequals(u.scheme(), "https") ? "443" : "80");
  return lowercase(u.scheme()) + "://" + lowercase(u.encoded_host()) + ":" + port;
}

// Poison marks shared by the pool entry and every capture of the connection.
struct ConnFlags {
  // Atomic because a capture's callback sets it without holding the pool's mutex.
  std::atomic<bool> poisoned{false};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// HTTP/1.1

struct H1Conn {
  BoxStream io;
  // The pool key it was opened for, kept here so that put_h1 can file the connection without the
  // request's URI.
  std::string key;
  ConnInfo info;
  std::shared_ptr<ConnFlags> flags = std::make_shared<ConnFlags>();
  std::string leftover;  // bytes read past the end of the last response
};

class H2Conn;

// Holds idle HTTP/1.1 connections, which leave the pool while in use, and HTTP/2 connections,
// which stay listed and are shared by concurrent requests. `mu_` guards every map and the reaper
// flag. H2Conn methods that lock the connection's mutex are called with `mu_` held, so H2Conn must
// not call back into the pool while it holds its own.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(EngineOptions o) : options_(std::move(o)) {}

  // Hands out the most recently returned connection first, since that one is the least likely to
  // have been closed by the server. Poisoned and expired entries met on the way are discarded, and
  // null means the caller has to open a connection itself.
  std::unique_ptr<H1Conn> take_h1(const std::string& key) {
    std::lock_guard lk(mu_);
    auto it = h1_.find(key);
    if (it == h1_.end()) return nullptr;
    auto now = now_of(options_);
    auto& q = it->second;
    while (!q.empty()) {
      auto idle = std::move(q.back());
      q.pop_back();
      if (idle.conn->flags->poisoned.load() || expired(options_, idle.since, now)) continue;
      return std::move(idle.conn);
    }
    return nullptr;
  }

  void put_h1(std::unique_ptr<H1Conn> c, const base::Executor& ex) {
    if (c->flags->poisoned.load()) return;
    {
      std::lock_guard lk(mu_);
      // The key is read before `c` is moved from, because since C++17 the object expression of a
      // call is evaluated before its arguments. Moving `c` in an earlier statement would leave
      // `c->key` dereferencing null.
      h1_[c->key].push_back({std::move(c), now_of(options_)});
    }
    // Called after the block above has released `mu_`, because ensure_reaper locks the same
    // non-recursive mutex.
    ensure_reaper(ex);
  }

  std::shared_ptr<H2Conn> find_h2(const std::string& key);
  void add_h2(const std::string& key, std::shared_ptr<H2Conn> c, const base::Executor& ex) {
    {
      std::lock_guard lk(mu_);
      h2_[key].push_back(std::move(c));
    }
    ensure_reaper(ex);
  }

  size_t size();
  // Drops idle connections older than the idle timeout; true while anything is left to watch.
  bool reap();

  // Until a server's protocol is known, one request opens the connection and the others wait for
  // it: an HTTP/2 answer lets them all share it. Nothing to wait on means the caller opens one
  // (and, with `lead`, must report through end_open).
  struct Turn {
    bool lead = false;
    std::optional<base::oneshot::Receiver<int>> wait;
  };
  // There are three outcomes. A server known to speak only HTTP/1.1 gives neither lead nor wait,
  // so its requests open connections in parallel; the first caller for any other key becomes the
  // lead; later callers get a receiver to wait on.
  Turn begin_open(const std::string& key) {
    std::lock_guard lk(mu_);
    if (h1_only_.contains(key)) return Turn{.lead = false, .wait = std::nullopt};
    auto it = opening_.find(key);
    if (it == opening_.end()) {
      // Creating the empty list is what marks the opening as in progress; callers that find it add
      // their sender to it.
      opening_[key];
      return Turn{.lead = true, .wait = std::nullopt};
    }
    auto [tx, rx] = base::oneshot::channel<int>();
    it->second.push_back(std::move(tx));
    return Turn{.lead = false, .wait = std::move(rx)};
  }
  // The lead's connection is open (its protocol known), or it failed (the waiters then open their
  // own rather than queue behind another attempt).
  void end_open(const std::string& key, bool opened, bool h1) {
    // Declared outside the lock so that senders are used and destroyed after `mu_` is released. On
    // failure nothing is sent: destroying the senders ends the waiters' recv without a value,
    // which Engine::send takes as the signal to stop waiting.
    std::vector<base::oneshot::Sender<int>> waiters;
    {
      std::lock_guard lk(mu_);
      // Recorded in the same critical section that removes the opening entry, so a caller can't
      // slip in between and become a new lead for a server just found to speak HTTP/1.1.
      if (opened && h1) h1_only_.insert(key);
      auto it = opening_.find(key);
      if (it == opening_.end()) return;
      waiters = std::move(it->second);
      opening_.erase(it);
    }
    if (opened) {
      for (auto& w : waiters) (void)w.send(1);
    }
  }

  const EngineOptions& options() const { return options_; }

 private:
  struct Idle {
    // A null pointer must not be stored here, as take_h1 and reap dereference it unchecked.
    std::unique_ptr<H1Conn> conn;
    base::SystemTime since;
  };

  void ensure_reaper(const base::Executor& ex);

  EngineOptions options_;
  std::mutex mu_;
  std::unordered_map<std::string, std::vector<Idle>> h1_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<H2Conn>>> h2_;
  std::unordered_map<std::string, std::vector<base::oneshot::Sender<int>>> opening_;
  std::unordered_set<std::string> h1_only_;  // servers that answered a handshake with HTTP/1.1
  // True from the moment ensure_reaper decides to spawn the task until the reap pass that finds
  // both maps empty.
  bool reaper_running_ = false;
};

namespace {

// The lead of a connection being opened; wakes the waiters however the attempt ends.
struct LeadGuard {
  std::shared_ptr<Pool> pool;
  std::string key;
  // Set once begin_open has named this request the lead. While it is false, both done and the
  // destructor do nothing, so a request that reuses a connection or opens one without leading
  // wakes nobody.
  bool active = false;
  LeadGuard(std::shared_ptr<Pool> p, std::string k) : pool(std::move(p)), key(std::move(k)) {}
  LeadGuard(const LeadGuard&) = delete;
  void done(bool h1) {
    if (!active) return;
    // Cleared before reporting, so the destructor doesn't report the same opening again as a
    // failure.
    active = false;
    pool->end_open(key, true, h1);
  }
  ~LeadGuard() {
    if (active) pool->end_open(key, false, false);
  }
};

// The body of an HTTP/1.1 response: it owns the connection until the message ends, then hands it
// back to the pool when both sides allow keep-alive.
class H1Body final : public BodyStream {
 public:
  H1Body(std::unique_ptr<H1Conn> conn, std::unique_ptr<h1::ResponseParser> parser, std::string buffered,
         std::weak_ptr<Pool> pool, base::Executor ex, bool reusable)
      : conn_(std::move(conn)),
        parser_(std::move(parser)),
        buf_(std::move(buffered)),
        pool_(std::move(pool)),
        ex_(std::move(ex)),
        reusable_(reusable) {
    // A response without a body is complete as soon as its head is parsed, so the connection is
    // released here, before the caller reads anything.
    if (parser_->is_done()) finish();
  }

  // Returns decoded bytes as soon as the parser has any, otherwise feeds it from `buf_` or from a
  // new read. An empty optional marks the end, and after a failure the stored error is returned on
  // later calls too.
  base::Task<Chunk> next() override {
    for (;;) {
      if (!parser_->body.empty()) {
        Bytes out(std::exchange(parser_->body, std::string()));
        parser_->body.reserve(READ_CHUNK);
        // The last piece of the body also releases the connection, so a caller that stops after
        // the final data has already let the connection go back to the pool.
        if (parser_->is_done()) finish();
        co_return std::optional<Bytes>(std::move(out));
      }
      if (done_ || !conn_) {
        if (failed_) co_return base::err(*failed_);
        co_return std::optional<Bytes>();
      }
      // `buf_` may hold bytes the parser can't use yet, such as half of a chunk-size line. Then
      // `need_read_` forces a read and the new bytes are appended to the old ones; parsing the
      // same bytes again without more input would make no progress.
      if (buf_.empty() || need_read_) {
        need_read_ = false;
        rbuf_.resize(READ_CHUNK);
        auto r = co_await conn_->io->read_some(std::span<char>(rbuf_.data(), rbuf_.size()));
        if (!r) co_return base::err(fail(io_err(*conn_->io, r.error())));
        if (*r == 0) {
          // A response with neither a length nor chunks ends when the server closes, so end of
          // input is success here, and such a connection can't be reused. In any other state the
          // close has cut the message short.
          if (parser_->need_eof()) {
            boost::beast::error_code ec;
            parser_->put_eof(ec);
            reusable_ = false;
            if (!ec) {
              finish();
              continue;
            }
          }
          co_return base::err(fail(ProtocolError(ProtocolError::Kind::IncompleteMessage)));
        }
        if (buf_.empty()) {
          // The usual case: parse straight from the read buffer and keep only what the parser left.
          boost::beast::error_code ec;
          size_t used = parser_->put(boost::asio::buffer(rbuf_.data(), *r), ec);
          buf_.assign(rbuf_.data() + used, *r - used);
          if (auto e = judge(ec)) co_return base::err(*e);
          continue;
        }
        buf_.append(rbuf_.data(), *r);
      }
      boost::beast::error_code ec;
      size_t used = parser_->put(boost::asio::buffer(buf_.data(), buf_.size()), ec);
      buf_.erase(0, used);
      if (auto e = judge(ec)) co_return base::err(*e);
    }
  }

  // The parser's verdict on one step: an error ends the body; need_more asks for another read.
  std::optional<BoxError> judge(const boost::beast::error_code& ec) {
    // need_more is not a failure: the parser has used what it could and wants further input, so it
    // is handled before the general error check.
    if (ec == boost::beast::http::error::need_more) {
      need_read_ = true;
      return std::nullopt;
    }
    if (ec == boost::beast::http::error::body_limit) {
      return fail(
          ProtocolError(ProtocolError::Kind::TooLarge, {},
                        "response body exceeds " + std::to_string(pool_opts_body_limit()) + " bytes"));
    }
    if (ec) return fail(ProtocolError(ProtocolError::Kind::Parse, {}, ec.message()));
    // With decoded bytes still waiting, finishing is left to next(), which does it when it hands
    // those bytes out.
    if (parser_->is_done() && parser_->body.empty()) finish();
    return std::nullopt;
  }

  base::Task<TrailersResult> trailers() override {
    // Trailers come after the body on the wire, so nothing is reported until the body has ended.
    if (!done_ || parser_->trailers.empty()) co_return std::optional<Trailers>();
    co_return std::optional<Trailers>(parser_->trailers);
  }
  bool is_end_stream() const override { return done_ && parser_->body.empty(); }
  SizeHint size_hint() const override {
    if (parser_->content_length) return SizeHint::exact(*parser_->content_length);
    return SizeHint{};
  }

 private:
  uint64_t pool_opts_body_limit() const {
    auto p = pool_.lock();
    return p ? p->options().max_body_bytes : 0;
  }
  // Keeps the error for later calls and closes the connection instead of pooling it: after a
  // broken message the position in the byte stream is unknown, and a next request would read the
  // remains as its response.
  BoxError fail(BoxError e) {
    failed_ = e;
    done_ = true;
    if (conn_) conn_->io->close();
    conn_.reset();
    return e;
  }
  void finish() {
    done_ = true;
    if (!conn_) return;
    auto pool = pool_.lock();
    // Reuse needs all three: the engine's own verdict on the exchange, the parser's reading of the
    // response, and a pool that still exists. Once the engine is gone the weak pointer is empty
    // and the connection is closed.
    if (reusable_ && parser_->keep_alive() && pool) {
      // Bytes already read past this message travel with the connection, and Engine::send parses
      // them first on the next exchange. Dropping them would shift that exchange's framing.
      conn_->leftover = std::move(buf_);
      pool->put_h1(std::move(conn_), ex_);
    } else {
      conn_->io->close();
      conn_.reset();
    }
  }

  std::unique_ptr<H1Conn> conn_;
  std::unique_ptr<h1::ResponseParser> parser_;
  std::string buf_;
  std::string rbuf_;  // reused for every read
  std::weak_ptr<Pool> pool_;
  base::Executor ex_;
  bool reusable_;
  bool need_read_ = false;
  bool done_ = false;
  std::optional<BoxError> failed_;
};

// Expects a name already in lower case. HTTP/2 forbids connection-specific fields, so
// H2Conn::request leaves these out of what it submits.
bool is_hop_by_hop(std::string_view lower) {
  return lower == "connection" || lower == "keep-alive" || lower == "proxy-connection" ||
         lower == "transfer-encoding" || lower == "upgrade" || lower == "te";
}

// How an HTTP/1.1 request body is delimited on the wire.
struct BodyFraming {
  bool chunked = false;            // framed here as chunks
  std::optional<uint64_t> length;  // the declared length, held to while sending
  std::string header;              // the delimiting header line to add, when the caller set none
};

// In-memory bodies carry their length; a stream with an exact size hint is sent with it, any other
// stream in chunks. A caller's own content-length or transfer-encoding is kept and honoured.
BodyFraming h1_framing(const EngineRequest& req, std::optional<std::string_view> mem) {
  std::optional<std::string_view> len_value;
  bool has_te = false;
  for (const auto& h : req.headers) {
    if (iequals(h.name, "content-length")) len_value = h.value.as_view();
    has_te |= iequals(h.name, "transfer-encoding");
  }
  BodyFraming f{.chunked = false, .length = std::nullopt, .header = {}};
  // Transfer-encoding wins over content-length, as HTTP/1.1 requires, so this test comes first.
  // `header` stays empty because the caller's own line is sent by h1_head.
  if (has_te) {
    f.chunked = true;
    return f;
  }
  if (len_value) {
    uint64_t n = 0;
    // Nineteen digits at most keeps the sum below 2^64: the largest such value,
    // 9999999999999999999, is under 18446744073709551615. An unusable value leaves `length` unset,
    // so a streamed body is then sent raw without a length check.
    bool ok = !len_value->empty() && len_value->size() <= 19;
    for (char c : *len_value) {
      ok = ok && c >= '0' && c <= '9';
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ok) f.length = n;
    return f;
  }
  std::optional<uint64_t> size =
      mem ? std::optional<uint64_t>(mem->size()) : req.body.size_hint().exact_value();
  if (!size) {
    f.chunked = true;
    f.header = "transfer-encoding: chunked\r\n";
    return f;
  }
  f.length = *size;
  // An empty GET gets no length line, while an empty POST, PUT or PATCH gets "content-length: 0",
  // so that a server expecting a body for those methods knows none follows.
  bool wants_len = *size > 0 || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (wants_len) f.header = "content-length: " + std::to_string(*size) + "\r\n";
  return f;
}

// A proxied connection gets the whole URI in the request line; a direct one gets path and query
// with a leading slash, so a query alone, "?a=1", becomes "/?a=1". `framing.header` is either
// empty or a complete line with its line break, so it is added as is, ahead of the blank line that
// ends the head.
std::string h1_head(const EngineRequest& req, bool absolute_form, const BodyFraming& framing) {
  std::string target;
  if (absolute_form) {
    target = std::string(req.uri.as_string());
  } else {
    target = req.uri.path_and_query();
    if (target.empty() || target[0] != '/') target = "/" + target;
  }
  std::string out = req.method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& h : req.headers) has_host |= iequals(h.name, "host");
  if (!has_host) out += "host: " + std::string(req.uri.parsed().encoded_host_and_port()) + "\r\n";
  for (const auto& h : req.headers) {
    out += h.name;
    out += ": ";
    out.append(h.value.as_view());
    out += "\r\n";
  }
  out += framing.header;
  out += "\r\n";
  return out;
}

// Writes the size in hex from the last digit backwards, then the data: 291 bytes give 3, then 2,
// then 1, so the line reads "123". Sixteen places hold any 64-bit size. Don't pass empty data: the
// do loop would write a size of 0, which ends a chunked body, so callers skip empty pieces.
void append_chunk(std::string& out, std::string_view data) {
  char size[16];
  size_t at = sizeof size;
  size_t n = data.size();
  do {
    size[--at] = base::hex::digit(n & 15);
    n >>= 4;
  } while (n != 0);
  out.append(size + at, sizeof size - at);
  out += "\r\n";
  out.append(data);
  out += "\r\n";
}

BoxError body_err(std::string detail) {
  return ProtocolError(ProtocolError::Kind::Body, {}, std::move(detail));
}

// Sends a stream body as it is read: one chunk in hand at a time, whatever the body's size.
base::Task<base::Result<void, BoxError>> send_h1_body(ByteStream& io, SdkBody& body, const BodyFraming& f) {
  uint64_t sent = 0;
  std::string frame;
  for (;;) {
    auto c = co_await body.next();
    if (!c) co_return base::err(BoxError(ProtocolError(ProtocolError::Kind::Body, c.error())));
    if (!*c) break;
    std::string_view v = (*c)->as_view();
    if (v.empty()) continue;
    sent += v.size();
    // Checked before the write, so bytes beyond the declared length don't reach the wire, where
    // the server would take them for the next request. With 10 declared and two pieces of 6, the
    // first goes out and the second fails at 12.
    if (f.length && sent > *f.length)
      co_return base::err(
          body_err("request body is longer than its declared " + std::to_string(*f.length) + " bytes"));
    base::Result<void, std::error_code> w;
    if (f.chunked) {
      frame.clear();
      append_chunk(frame, v);
      w = co_await io.write_all(std::span<const char>(frame.data(), frame.size()));
    } else {
      w = co_await io.write_all(std::span<const char>(v.data(), v.size()));
    }
    if (!w) co_return base::err(io_err(io, w.error()));
  }
  // A body that ends early is an error as well, because the server would go on waiting for the
  // rest.
  if (f.length && sent != *f.length)
    co_return base::err(body_err("request body ended after " + std::to_string(sent) + " of its declared " +
                                 std::to_string(*f.length) + " bytes"));
  // Only chunked framing has room for trailers: they follow the zero-size chunk, and a blank line
  // ends the message. A body sent by length ends with its last byte.
  if (f.chunked) {
    auto t = co_await body.trailers();
    if (!t) co_return base::err(BoxError(ProtocolError(ProtocolError::Kind::Body, t.error())));
    frame = "0\r\n";
    if (*t) {
      for (const auto& [n, v] : **t) frame += n + ": " + v + "\r\n";
    }
    frame += "\r\n";
    auto w = co_await io.write_all(std::span<const char>(frame.data(), frame.size()));
    if (!w) co_return base::err(io_err(io, w.error()));
  }
  co_return base::Result<void, BoxError>();
}

// One read, for watching a connection while a body is being sent on it.
base::Task<base::Result<std::string, std::error_code>> read_once(ByteStream& io) {
  std::string got(READ_CHUNK, '\0');
  auto r = co_await io.read_some(std::span<char>(got.data(), got.size()));
  if (!r) co_return base::err(r.error());
  got.resize(*r);
  co_return got;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// HTTP/2

namespace {

// What the session callbacks report to the task reading one stream. A stream yields Head, then
// Data, perhaps TrailerFields, and finishes with End or Error; `status` and `headers` belong to
// Head, `headers` alone to TrailerFields, `data` to Data and `error` to Error.
struct H2Event {
  enum class Kind { Head, Data, TrailerFields, End, Error } kind;
  uint16_t status = 0;
  std::vector<HeaderField> headers;
  std::string data;
  BoxError error;
};

// State of one exchange, shared by the session callbacks, the upload task and H2Conn. nghttp2
// holds raw pointers to it, as stream user data and as body source, so the entry in `streams_`
// keeps it alive until on_stream_close erases it.
struct H2Stream {
  int32_t id = 0;
  base::mpsc::UnboundedSender<H2Event> tx;
  // The request body waiting to be framed: all of an in-memory body, or what the upload task has
  // read of a stream so far, held to a bound.
  std::string up;
  // How much of `up` has been framed. Advancing it saves moving the remaining bytes for every
  // frame; the prefix is erased when upload appends again or when all of it has been framed.
  size_t up_off = 0;
  bool up_eof = false;        // nothing follows what is in `up`
  bool up_deferred = false;   // the session waits for more of `up`
  bool pump_waiting = false;  // the upload task waits for room in `up`
  bool closed = false;
  Trailers up_trailers;
  std::optional<base::mpsc::UnboundedSender<int>> room;  // wakes the upload task
  size_t up_pending() const { return up.size() - up_off; }
  bool head_delivered = false;
  // Set when the final End or Error is sent, so that the reader gets one of them and nothing after
  // it.
  bool ended = false;
  uint16_t status = 0;
  std::vector<HeaderField> headers;
  // Counts header fields over the whole stream, trailers included, against the same limit.
  size_t header_bytes = 0;
  uint64_t body_bytes = 0;
  explicit H2Stream(base::mpsc::UnboundedSender<H2Event> t) : tx(std::move(t)) {}
};

}  // namespace

// One HTTP/2 connection and its nghttp2 session, which is not thread-safe and so is used under
// `mu_`. Only write_loop writes to the transport, which keeps frames in order; other methods queue
// work in the session and call kick. The nghttp2 callbacks run inside session calls with `mu_`
// already held, so they must not lock it, and no lock is held across a co_await. Both loops hold a
// shared pointer, so the connection lives until they end.
class H2Conn : public std::enable_shared_from_this<H2Conn> {
 public:
  H2Conn(BoxStream io, const EngineOptions& opts) : io_(std::move(io)), opts_(opts), info_(io_->info()) {
    auto [tx, rx] = base::mpsc::unbounded_channel<int>();
    kick_tx_.emplace(std::move(tx));
    kick_rx_ = std::make_unique<base::mpsc::Receiver<int>>(std::move(rx));
    idle_since_ = now_of(opts_);
  }
  ~H2Conn() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  bool start(const base::Executor& ex) {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(cb, &H2Conn::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &H2Conn::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &H2Conn::on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, &H2Conn::on_stream_close);
    // Stream windows open as the body is consumed, so a reader that stops holds the server to one
    // window per stream; the connection window opens on receipt, so a dropped stream never
    // starves the others.
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    nghttp2_option_set_no_auto_window_update(opt, 1);
    int rv = nghttp2_session_client_new2(&session_, cb, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cb);
    if (rv != 0) return false;
    nghttp2_settings_entry iv[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
         static_cast<uint32_t>(std::min<size_t>(opts_.max_header_bytes, UINT32_MAX))}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, iv, 3);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 1 << 24);
    auto self = shared_from_this();
    base::spawn(ex, read_loop(self));
    base::spawn(ex, write_loop(self));
    // The first kick makes write_loop send the client preface and the settings queued above,
    // without waiting for a request.
    kick();
    return true;
  }

  // Usable for a new request: alive, not poisoned, no GOAWAY seen, stream ids left.
  bool usable() {
    std::lock_guard lk(mu_);
    return !dead_ && !goaway_ && !flags_->poisoned.load() &&
           nghttp2_session_check_request_allowed(session_) != 0;
  }
  bool dead() {
    std::lock_guard lk(mu_);
    return dead_;
  }
  // No streams for longer than the idle timeout.
  bool idle_expired(base::SystemTime now) {
    std::lock_guard lk(mu_);
    return streams_.empty() && expired(opts_, idle_since_, now);
  }
  // Only marks the connection dead, closes the transport and wakes write_loop so that it sees the
  // mark. Streams still open are told by fail_all, not here.
  void close() {
    {
      std::lock_guard lk(mu_);
      if (dead_) return;
      dead_ = true;
    }
    io_->close();
    kick();
  }

  const std::shared_ptr<ConnFlags>& flags() const { return flags_; }
  const ConnInfo& info() const { return info_; }

  void poison() {
    flags_->poisoned = true;
    bool close_now;
    {
      std::lock_guard lk(mu_);
      close_now = streams_.empty();
    }
    // With streams still running the connection stays open for them; `poisoned` already makes
    // usable() false, so no new request is given it.
    if (close_now) close();
  }

  base::Task<base::Result<EngineResponse, BoxError>> request(const EngineRequest& req, SdkBody body);

  // The body handed `n` bytes of stream `id` to its reader.
  void consume(int32_t id, size_t n) {
    {
      std::lock_guard lk(mu_);
      if (dead_) return;
      (void)nghttp2_session_consume_stream(session_, id, n);
    }
    // The credit returned to the stream only reaches the server as a window update once write_loop
    // sends it.
    kick();
  }

  void cancel(int32_t id) {
    {
      std::lock_guard lk(mu_);
      auto it = streams_.find(id);
      // The stream may have closed between the caller's decision and this lock, in which case
      // there is nothing to reset.
      if (it == streams_.end() || dead_) return;
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }
    kick();
  }

 private:
  void kick() { (void)kick_tx_->send(1); }

  static base::Task<void> read_loop(std::shared_ptr<H2Conn> self) {
    std::string buf(READ_CHUNK, '\0');
    BoxError why;
    for (;;) {
      auto r = co_await self->io_->read_some(std::span<char>(buf.data(), buf.size()));
      if (!r) {
        why = io_err(*self->io_, r.error());
        break;
      }
      if (*r == 0) {
        why = ProtocolError(ProtocolError::Kind::IncompleteMessage);
        break;
      }
      {
        std::lock_guard lk(self->mu_);
        auto rv = nghttp2_session_mem_recv(self->session_, reinterpret_cast<const uint8_t*>(buf.data()), *r);
        if (rv < 0) {
          why = ProtocolError(ProtocolError::Kind::Http2,
                              H2Error(H2Error::Kind::Protocol, NGHTTP2_PROTOCOL_ERROR, false),
                              nghttp2_strerror(static_cast<int>(rv)));
          self->dead_ = true;
        }
      }
      if (self->dead()) break;
      self->kick();
    }
    self->fail_all(why);
  }

  static base::Task<void> write_loop(std::shared_ptr<H2Conn> self) {
    for (;;) {
      auto k = co_await self->kick_rx_->recv();
      if (!k) break;
      // Folds waiting kicks into one pass, since the loop below drains all the output the session
      // has ready.
      while (self->kick_rx_->try_recv()) {
      }
      std::string out;
      bool finished = false;
      {
        std::lock_guard lk(self->mu_);
        if (self->dead_) break;
        for (;;) {
          const uint8_t* data = nullptr;
          auto n = nghttp2_session_mem_send(self->session_, &data);
          if (n <= 0) break;
          // Copied out because the pointer is valid only until the next mem_send call; it also
          // lets the transport write happen without the lock.
          out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        }
        // The session wants neither direction once it is over, as after a GOAWAY when the last
        // stream has finished. The output gathered above is still written before the close.
        finished =
            nghttp2_session_want_read(self->session_) == 0 && nghttp2_session_want_write(self->session_) == 0;
      }
      if (!out.empty()) {
        auto w = co_await self->io_->write_all(std::span<const char>(out.data(), out.size()));
        if (!w) {
          self->fail_all(io_err(*self->io_, w.error()));
          break;
        }
      }
      if (finished) {
        self->close();
        break;
      }
    }
  }

  // Ends every open exchange with `why`. `dead_` is set in the same critical section that empties
  // `streams_`, so that consume, cancel, upload and request, which test it, leave the session
  // alone from then on. The first cause is kept in `death_`, since one loop failing usually makes
  // the other fail too.
  void fail_all(BoxError why) {
    std::map<int32_t, std::shared_ptr<H2Stream>> streams;
    {
      std::lock_guard lk(mu_);
      dead_ = true;
      if (!death_) death_ = why;
      streams.swap(streams_);
    }
    for (auto& [id, s] : streams) {
      {
        std::lock_guard lk(mu_);
        mark_closed(*s);
      }
      if (s->ended) continue;
      (void)s->tx.send(H2Event{H2Event::Kind::Error, 0, {}, {}, why});
    }
    io_->close();
    kick();
  }

  static H2Stream* stream_of(nghttp2_session* session, int32_t id) {
    return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, id));
  }

  static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* self = static_cast<H2Conn*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto* s = stream_of(session, frame->hd.stream_id);
    if (s == nullptr) return 0;
    // Adds 32 bytes for each field, the way HTTP/2 itself measures a header list: ":status" with
    // "200" counts 7 + 3 + 32 = 42.
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > self->opts_.max_header_bytes) {
      self->end_stream(*s, ProtocolError(ProtocolError::Kind::TooLarge, {},
                                         "response head exceeds " +
                                             std::to_string(self->opts_.max_header_bytes) + " bytes"));
      // Makes nghttp2 reset this one stream; the connection and its other streams carry on.
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":status") {
      int code = 0;
      for (char c : v) code = code * 10 + (c - '0');
      s->status = static_cast<uint16_t>(code);
      return 0;
    }
    if (!n.empty() && n[0] == ':') return 0;
    s->headers.push_back(HeaderField{std::string(n), Bytes(std::string(v)), false});
    return 0;
  }

  void end_stream(H2Stream& s, BoxError e) {
    if (s.ended) return;
    s.ended = true;
    (void)s.tx.send(H2Event{H2Event::Kind::Error, 0, {}, {}, std::move(e)});
  }

  // Runs when a frame is complete, after on_header has collected its fields. The first final
  // HEADERS becomes Head and a later one TrailerFields; the end-of-stream flag then adds End, so a
  // response without a body yields Head and End from a single frame.
  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<H2Conn*>(user);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      // Recorded for on_stream_close, which tells streams the server won't process from those it
      // will, and for usable() and request(), which refuse new work.
      self->goaway_ = true;
      self->goaway_last_id_ = frame->goaway.last_stream_id;
      self->goaway_code_ = frame->goaway.error_code;
      return 0;
    }
    auto* s = stream_of(session, frame->hd.stream_id);
    if (s == nullptr || s->ended) return 0;
    bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
      if (!s->head_delivered) {
        if (s->status >= 100 && s->status < 200) {
          s->headers.clear();  // an interim response; the final one follows
          return 0;
        }
        s->head_delivered = true;
        (void)s->tx.send(H2Event{H2Event::Kind::Head, s->status, std::move(s->headers), {}, {}});
        s->headers.clear();
      } else {
        (void)s->tx.send(H2Event{H2Event::Kind::TrailerFields, 0, std::move(s->headers), {}, {}});
        s->headers.clear();
      }
    }
    if (end && (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)) {
      s->ended = true;
      (void)s->tx.send(H2Event{H2Event::Kind::End, 0, {}, {}, {}});
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len,
                           void* user) {
    auto* self = static_cast<H2Conn*>(user);
    (void)nghttp2_session_consume_connection(session, len);
    auto* s = stream_of(session, id);
    if (s == nullptr || s->ended) return 0;
    s->body_bytes += len;
    if (s->body_bytes > self->opts_.max_body_bytes) {
      // The error goes out before the reset, so that on_stream_close finds the stream ended and
      // the reader sees the size limit, not a reset.
      self->end_stream(*s, ProtocolError(ProtocolError::Kind::TooLarge, {},
                                         "response body exceeds " +
                                             std::to_string(self->opts_.max_body_bytes) + " bytes"));
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      return 0;
    }
    (void)s->tx.send(
        H2Event{H2Event::Kind::Data, 0, {}, std::string(reinterpret_cast<const char*>(data), len), {}});
    return 0;
  }

  // Under mu_: the upload task stops at its next look.
  static void mark_closed(H2Stream& s) {
    s.closed = true;
    s.up.clear();
    s.up_off = 0;
    // An upload task waiting for room would otherwise sleep on; woken, it finds `closed` set and
    // returns.
    if (s.room) (void)s.room->send(1);
  }

  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
    auto* self = static_cast<H2Conn*>(user);
    auto it = self->streams_.find(id);
    if (it == self->streams_.end()) return 0;
    auto s = it->second;
    self->streams_.erase(it);
    mark_closed(*s);
    if (self->streams_.empty()) self->idle_since_ = now_of(self->opts_);
    if (!s->ended) {
      // Streams above the GOAWAY's last id were not processed by the server: with a last id of 7,
      // stream 9 reports GoAway, while stream 5 reports its own reset or an incomplete message.
      if (self->goaway_ && id > self->goaway_last_id_) {
        self->end_stream(*s, ProtocolError(ProtocolError::Kind::Http2,
                                           H2Error(H2Error::Kind::GoAway, self->goaway_code_)));
      } else if (code != NGHTTP2_NO_ERROR) {
        self->end_stream(*s, ProtocolError(ProtocolError::Kind::Http2, H2Error(H2Error::Kind::Reset, code)));
      } else {
        self->end_stream(*s, ProtocolError(ProtocolError::Kind::IncompleteMessage));
      }
    }
    if (self->streams_.empty() && (self->flags_->poisoned.load() || self->goaway_)) {
      // Closed once the last exchange lets go; done from the write loop, outside the session.
      self->close_when_idle_ = true;
    }
    return 0;
  }

  // Frames what the body has ready; with nothing ready the stream waits for the upload task, which
  // resumes it. nghttp2 asks only as far as the peer's flow-control window allows.
  static ssize_t read_body(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*) {
    auto* s = static_cast<H2Stream*>(source->ptr);
    // Returning zero bytes without the end flag would not tell nghttp2 to wait, so it is told to
    // defer. `up_deferred` records that upload must resume the stream, which it does under the
    // same lock, so the wake-up can't be lost.
    if (s->up_pending() == 0 && !s->up_eof) {
      s->up_deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    size_t n = std::min(length, s->up_pending());
    std::memcpy(buf, s->up.data() + s->up_off, n);
    s->up_off += n;
    if (s->up_pending() == 0) {
      s->up.clear();
      s->up_off = 0;
    }
    // One wake-up for each wait: clearing `pump_waiting` keeps later frames from queuing tokens
    // that would let a future wait through early.
    if (s->pump_waiting && s->up_pending() < UPLOAD_BUFFER) {
      s->pump_waiting = false;
      if (s->room) (void)s->room->send(1);
    }
    if (s->up_eof && s->up_pending() == 0) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      if (!s->up_trailers.empty()) {
        std::vector<nghttp2_nv> nva;
        for (auto& [tn, tv] : s->up_trailers) nva.push_back(nv_of(tn, tv, false));
        // Trailers go in a HEADERS frame of their own, and that frame must end the stream, so the
        // last DATA frame is flagged not to. If they can't be submitted, the DATA frame ends it.
        if (nghttp2_submit_trailer(session, id, nva.data(), nva.size()) == 0)
          *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
      }
    }
    return static_cast<ssize_t>(n);
  }

  // Reads a stream body into `up` while the stream is open, never more than the bound ahead of
  // what the session has framed.
  static base::Task<void> upload(std::weak_ptr<H2Conn> conn, std::shared_ptr<H2Stream> st, SdkBody body,
                                 std::unique_ptr<base::mpsc::Receiver<int>> room) {
    for (;;) {
      auto c = co_await body.next();
      Trailers trailers;
      bool eof = c && !*c;
      if (eof) {
        auto t = co_await body.trailers();
        if (!t) {
          // A failure while fetching trailers is treated like a failed read, so the stream is
          // reset and the server doesn't take the body for complete.
          c = base::err(t.error());
          eof = false;
        } else if (*t) {
          for (auto& [tn, tv] : **t) trailers.emplace_back(lowercase(tn), tv);
        }
      }
      // A body that takes its time must not keep a finished connection alive.
      auto self = conn.lock();
      if (!self) co_return;
      bool wait = false;
      {
        std::lock_guard lk(self->mu_);
        // Checked on each round before touching the session, as the stream may have closed while
        // the body was being read.
        if (st->closed || self->dead_) co_return;
        if (!c) {
          self->end_stream(*st, ProtocolError(ProtocolError::Kind::Body, c.error()));
          nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_CANCEL);
        } else {
          if (eof) {
            st->up_eof = true;
            st->up_trailers = std::move(trailers);
          } else {
            if (st->up_off > 0) {
              st->up.erase(0, st->up_off);
              st->up_off = 0;
            }
            st->up.append((*c)->as_view());
            // A piece is appended whole before the bound is tested: 60 KiB pending plus a 16 KiB
            // piece makes 76 KiB, and the task then waits until read_body has framed enough to
            // bring it below 64 KiB.
            wait = st->up_pending() >= UPLOAD_BUFFER;
            st->pump_waiting = wait;
          }
          if (st->up_deferred) {
            st->up_deferred = false;
            nghttp2_session_resume_data(self->session_, st->id);
          }
        }
      }
      self->kick();
      // The strong reference is dropped before the wait for room, so a stalled upload doesn't keep
      // the connection alive either.
      self.reset();
      if (!c || eof) co_return;
      if (wait) {
        auto r = co_await room->recv();
        if (!r) co_return;
      }
    }
  }

  friend class H2Body;

  BoxStream io_;
  EngineOptions opts_;
  ConnInfo info_;
  std::shared_ptr<ConnFlags> flags_ = std::make_shared<ConnFlags>();
  std::mutex mu_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<H2Stream>> streams_;
  bool dead_ = false;
  BoxError death_;  // what ended the connection, for requests that come after
  bool goaway_ = false;
  bool close_when_idle_ = false;
  int32_t goaway_last_id_ = 0;
  uint32_t goaway_code_ = 0;
  // Start of the present idle spell: set on construction and again whenever the last stream
  // closes. It means something only while `streams_` is empty.
  base::SystemTime idle_since_;
  std::optional<base::mpsc::UnboundedSender<int>> kick_tx_;
  std::unique_ptr<base::mpsc::Receiver<int>> kick_rx_;
};

namespace {

// Resets the stream when the exchange is dropped before its end.
struct StreamGuard {
  std::shared_ptr<H2Conn> conn;
  int32_t id = 0;
  bool finished = false;
  StreamGuard(std::shared_ptr<H2Conn> c, int32_t i) : conn(std::move(c)), id(i) {}
  StreamGuard(const StreamGuard&) = delete;
  ~StreamGuard() {
    // After a normal end or an error `finished` is set, so a reset is sent only for an exchange
    // abandoned midway.
    if (!finished && conn) conn->cancel(id);
  }
};

}  // namespace

// Turns a stream's events into body chunks. The guard it owns keeps the connection alive and
// resets the stream if the body is dropped before End or Error.
class H2Body final : public BodyStream {
 public:
  H2Body(std::unique_ptr<StreamGuard> guard, std::unique_ptr<base::mpsc::Receiver<H2Event>> rx,
         std::optional<uint64_t> len)
      : guard_(std::move(guard)), rx_(std::move(rx)), len_(len) {}

  base::Task<Chunk> next() override {
    for (;;) {
      if (done_) {
        if (failed_) co_return base::err(*failed_);
        co_return std::optional<Bytes>();
      }
      std::optional<H2Event> ev;
      if (pending_) {
        ev = std::exchange(pending_, std::nullopt);
      } else {
        ev = co_await rx_->recv();
      }
      // The channel closed without End or Error, so the body can't be taken as complete.
      if (!ev) {
        done_ = true;
        failed_ = BoxError(ProtocolError(ProtocolError::Kind::IncompleteMessage));
        continue;
      }
      switch (ev->kind) {
        case H2Event::Kind::Data: {
          // Frames that have already arrived go out as one chunk.
          std::string data = std::move(ev->data);
          // The size is tested before each append, so a chunk may pass 64 KiB by the last frame:
          // 60 KiB and a 16 KiB frame give 76 KiB. try_recv doesn't wait, so data in hand isn't
          // held back for more.
          while (data.size() < READ_CHUNK) {
            auto more = rx_->try_recv();
            if (!more) break;
            if (more->kind != H2Event::Kind::Data) {
              // An event of another kind has already left the channel, so it is kept here for the
              // next call, after this data.
              pending_ = std::move(*more);
              break;
            }
            data += more->data;
          }
          // Opens the stream window again by what is being returned, and so ties the server's pace
          // to the reader's.
          guard_->conn->consume(guard_->id, data.size());
          co_return std::optional<Bytes>(Bytes(std::move(data)));
        }
        case H2Event::Kind::TrailerFields:
          for (auto& h : ev->headers) trailers_.emplace_back(h.name, h.value.to_string());
          break;
        case H2Event::Kind::End:
          done_ = true;
          guard_->finished = true;
          break;
        case H2Event::Kind::Error:
          done_ = true;
          guard_->finished = true;
          failed_ = ev->error;
          break;
        case H2Event::Kind::Head:
          break;
      }
    }
  }
  base::Task<TrailersResult> trailers() override {
    if (!done_ || trailers_.empty()) co_return std::optional<Trailers>();
    co_return std::optional<Trailers>(trailers_);
  }
  bool is_end_stream() const override { return done_; }
  SizeHint size_hint() const override { return len_ ? SizeHint::exact(*len_) : SizeHint{}; }

 private:
  std::unique_ptr<StreamGuard> guard_;
  std::unique_ptr<base::mpsc::Receiver<H2Event>> rx_;
  std::optional<uint64_t> len_;
  std::optional<H2Event> pending_;
  bool done_ = false;
  std::optional<BoxError> failed_;
  Trailers trailers_;
};

// Submits the request as a new stream, starts the upload task for a streamed body, and waits for
// the response head; the rest of the events pass to H2Body with the receiver. Several calls may
// run at once on one connection.
base::Task<base::Result<EngineResponse, BoxError>> H2Conn::request(const EngineRequest& req, SdkBody body) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = base::mpsc::unbounded_channel<H2Event>();
  auto st = std::make_shared<H2Stream>(std::move(tx));
  std::unique_ptr<base::mpsc::Receiver<int>> room;
  bool has_body;
  if (auto mem = body.bytes()) {
    st->up.assign(*mem);
    st->up_eof = true;
    // Without a body no data provider is passed to nghttp2, so the HEADERS frame itself ends the
    // request.
    has_body = !mem->empty();
  } else {
    auto [room_tx, room_rx] = base::mpsc::unbounded_channel<int>();
    st->room.emplace(std::move(room_tx));
    room = std::make_unique<base::mpsc::Receiver<int>>(std::move(room_rx));
    has_body = true;
  }
  auto u = req.uri.parsed();
  std::string method = req.method, scheme = lowercase(u.scheme()), authority(u.encoded_host_and_port()),
              path = req.uri.path_and_query();
  if (path.empty() || path[0] != '/') path = "/" + path;
  std::vector<std::pair<std::string, std::string>> hs;
  for (const auto& h : req.headers) {
    auto n = lowercase(h.name);
    if (is_hop_by_hop(n)) continue;
    // In HTTP/2 the host travels as ":authority", so a caller's host header replaces the one from
    // the URI and is not sent a second time.
    if (n == "host") {
      authority = h.value.to_string();
      continue;
    }
    hs.emplace_back(std::move(n), h.value.to_string());
  }
  auto mk = [](const std::string& n, const std::string& v, bool sensitive = false) {
    return nv_of(n, v, sensitive);
  };
  static const std::string M = ":method", S = ":scheme", A = ":authority", P = ":path";
  std::vector<nghttp2_nv> nva{mk(M, method), mk(S, scheme), mk(A, authority), mk(P, path)};
  // `hs` is complete before this loop takes pointers into its strings; growing it afterwards could
  // move them and leave `nva` dangling.
  for (const auto& [n, v] : hs)
    nva.push_back(mk(n, v, n == "authorization" || n == "proxy-authorization" || n == "cookie"));
  int32_t id;
  {
    std::lock_guard lk(mu_);
    // Tested under the lock that also covers the submit, since the connection may have ended after
    // the pool handed it out. `death_` gives the reason.
    if (dead_ || goaway_)
      co_return base::err(BoxError(ProtocolError(ProtocolError::Kind::ChannelClosed, death_)));
    nghttp2_data_provider prov;
    prov.source.ptr = st.get();
    prov.read_callback = &H2Conn::read_body;
    id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), has_body ? &prov : nullptr,
                                st.get());
    if (id < 0)
      co_return base::err(
          BoxError(ProtocolError(ProtocolError::Kind::ChannelClosed, {}, nghttp2_strerror(id))));
    st->id = id;
    // Registered before the lock is released, so no callback can run for the stream while nothing
    // in the connection owns its state.
    streams_[id] = st;
  }
  if (room) {
    // Weak, so a body that is slow to produce data doesn't hold the connection open.
    std::weak_ptr<H2Conn> weak = weak_from_this();
    auto task = upload(std::move(weak), st, std::move(body), std::move(room));
    base::spawn(ex, std::move(task));
  }
  kick();
  auto guard = std::make_unique<StreamGuard>(shared_from_this(), id);
  auto rxp = std::make_unique<base::mpsc::Receiver<H2Event>>(std::move(rx));
  for (;;) {
    auto ev = co_await rxp->recv();
    if (!ev) co_return base::err(BoxError(ProtocolError(ProtocolError::Kind::ChannelClosed)));
    if (ev->kind == H2Event::Kind::Error) {
      // The stream is already closed or being reset, so the guard has nothing left to cancel.
      guard->finished = true;
      co_return base::err(ev->error);
    }
    if (ev->kind != H2Event::Kind::Head) continue;
    std::optional<uint64_t> len;
    for (const auto& h : ev->headers) {
      if (h.name == "content-length") {
        uint64_t n = 0;
        bool ok = h.value.size() > 0;
        for (char c : h.value.as_view()) {
          if (c < '0' || c > '9') ok = false;
          n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        if (ok) len = n;
      }
    }
    EngineResponse out;
    out.status = ev->status;
    out.headers = std::move(ev->headers);
    out.http2 = true;
    out.body = std::make_unique<H2Body>(std::move(guard), std::move(rxp), len);
    co_return out;
  }
}

// ---------------------------------------------------------------------------------------------
// Pool

std::shared_ptr<H2Conn> Pool::find_h2(const std::string& key) {
  std::lock_guard lk(mu_);
  auto it = h2_.find(key);
  if (it == h2_.end()) return nullptr;
  auto& v = it->second;
  // Dead connections are cleared out on lookup; those that merely refuse new requests stay listed,
  // since their streams may still be running.
  std::erase_if(v, [](const std::shared_ptr<H2Conn>& c) { return c->dead(); });
  for (auto& c : v) {
    if (c->usable()) return c;
  }
  return nullptr;
}

// Counts idle HTTP/1.1 connections and live HTTP/2 ones. An HTTP/1.1 connection in use is outside
// the pool and isn't counted.
size_t Pool::size() {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (auto& [k, q] : h1_) n += q.size();
  for (auto& [k, v] : h2_) {
    for (auto& c : v) n += c->dead() ? 0 : 1;
  }
  return n;
}

bool Pool::reap() {
  // What is to be closed is gathered here and closed after the lock is released, which keeps
  // transport calls out of the critical section.
  std::vector<std::unique_ptr<H1Conn>> drop;
  std::vector<std::shared_ptr<H2Conn>> close;
  bool left = false;
  {
    std::lock_guard lk(mu_);
    auto now = now_of(options_);
    for (auto it = h1_.begin(); it != h1_.end();) {
      auto& q = it->second;
      for (auto e = q.begin(); e != q.end();) {
        if (e->conn->flags->poisoned.load() || expired(options_, e->since, now)) {
          drop.push_back(std::move(e->conn));
          e = q.erase(e);
        } else {
          ++e;
        }
      }
      it = q.empty() ? h1_.erase(it) : std::next(it);
    }
    for (auto it = h2_.begin(); it != h2_.end();) {
      auto& v = it->second;
      for (auto c = v.begin(); c != v.end();) {
        if ((*c)->dead() || (*c)->idle_expired(now)) {
          close.push_back(*c);
          c = v.erase(c);
        } else {
          ++c;
        }
      }
      it = v.empty() ? h2_.erase(it) : std::next(it);
    }
    left = !h1_.empty() || !h2_.empty();
    // Cleared under the lock that found the maps empty. A connection added after that sees false
    // and starts a new reaper; clearing it later could leave that connection unwatched.
    if (!left) reaper_running_ = false;
  }
  for (auto& c : drop) c->io->close();
  for (auto& c : close) c->close();
  return left;
}

void Pool::ensure_reaper(const base::Executor& ex) {
  {
    std::lock_guard lk(mu_);
    if (reaper_running_) return;
    reaper_running_ = true;
  }
  // Weak, so the sleeping task doesn't keep the pool alive; it ends at its next waking once the
  // pool is gone.
  std::weak_ptr<Pool> weak = weak_from_this();
  auto sleep =
      options_.pool_timer ? *options_.pool_timer : *klt_tamber_async::rt::sleep::default_async_sleep();
  auto period = options_.pool_idle_timeout;
  base::spawn(ex,
              [](std::weak_ptr<Pool> w, klt_tamber_async::rt::sleep::SharedAsyncSleep s,
                 base::Duration d) -> base::Task<void> {
                for (;;) {
                  co_await s->sleep(d).wait();
                  auto p = w.lock();
                  if (!p || !p->reap()) co_return;
                }
              }(weak, sleep, period));
}

// ---------------------------------------------------------------------------------------------
// Engine

Engine::Engine(std::shared_ptr<const MakeConnection> connector, EngineOptions options)
    : connector_(std::move(connector)),
      options_(options),
      pool_(std::make_shared<Pool>(std::move(options))) {}

Engine::~Engine() = default;

std::shared_ptr<Engine> Engine::create(std::shared_ptr<const MakeConnection> connector,
                                       EngineOptions options) {
  return std::shared_ptr<Engine>(new Engine(std::move(connector), std::move(options)));
}

size_t Engine::pooled_connections() const { return pool_->size(); }

namespace {

CapturedConnection capture_h1(const H1Conn& c) {
  // Shares the flags, not the connection, so poisoning works in the middle of a response as well
  // as after the connection is back in the pool, where take_h1 and reap look at the mark.
  auto flags = c.flags;
  return CapturedConnection{c.info, [flags] { flags->poisoned = true; }};
}

CapturedConnection capture_h2(const std::shared_ptr<H2Conn>& c) {
  std::weak_ptr<H2Conn> w = c;
  return CapturedConnection{c->info(), [w] {
                              if (auto p = w.lock()) p->poison();
                            }};
}

}  // namespace

base::Task<base::Result<EngineResponse, BoxError>> Engine::send(EngineRequest req,
                                                                std::optional<CaptureHandle> capture) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto key = pool_key(req.uri);
  auto pool = pool_;
  // An in-memory body goes out with the head and can be sent again; a stream is sent as it is
  // read, so once it has been started the request cannot be repeated.
  std::optional<std::string_view> mem = req.body.bytes();
  bool body_started = false;

  // Only a TLS connection can turn out to speak HTTP/2.
  bool may_wait = key.starts_with("https://");

  // Each pass finds or opens a connection and tries the request on it. Only `continue` starts
  // another pass, and `stale` permits that on the first one alone.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<H1Conn> h1c;
    std::shared_ptr<H2Conn> h2c;
    bool reused = false;
    // Made anew for each pass, so leaving the pass early, as on a failed connect, wakes the
    // waiters through its destructor.
    LeadGuard lead(pool, key);
    // A woken waiter starts again from the lookup: after an HTTP/2 answer find_h2 gives it the
    // shared connection, and after an HTTP/1.1 answer begin_open tells it to open its own.
    for (;;) {
      h2c = pool->find_h2(key);
      if (h2c) break;
      h1c = pool->take_h1(key);
      reused = h1c != nullptr;
      if (reused || !may_wait) break;
      auto turn = pool->begin_open(key);
      if (!turn.wait) {
        lead.active = turn.lead;
        break;
      }
      auto woke = co_await turn.wait->recv();
      // No value means the lead failed. This request stops queuing and, if the pool still has
      // nothing, opens its own connection.
      if (!woke) may_wait = false;
    }
    if (!h2c && !h1c) {
      auto conn = co_await connector_->connect(req.uri);
      if (!conn) co_return base::err(BoxError(ClientError(ClientError::Kind::Connect, conn.error())));
      ++opened_;
      auto info = (*conn)->info();
      if (info.negotiated_h2) {
        h2c = std::make_shared<H2Conn>(std::move(*conn), options_);
        if (!h2c->start(ex)) co_return base::err(BoxError(ProtocolError(ProtocolError::Kind::Http2)));
        // Must come before lead.done: the waiters wake there and look in the pool, and finding
        // nothing would make one of them open a second connection.
        pool->add_h2(key, h2c, ex);
        lead.done(false);
      } else {
        lead.done(true);
        h1c = std::make_unique<H1Conn>();
        h1c->io = std::move(*conn);
        h1c->key = key;
        h1c->info = info;
      }
    }

    if (h2c) {
      if (capture) capture->set(capture_h2(h2c));
      // Moves only the body out of `req`; request() still reads the method, URI and headers, so
      // `req` has to outlive the task, which is awaited here.
      auto task = h2c->request(req, std::move(req.body));
      co_return co_await std::move(task);
    }

    if (capture) capture->set(capture_h1(*h1c));
    // A reused connection the server has closed meanwhile fails before any byte of a response;
    // such a request is sent once more on a fresh connection.
    auto stale = [&](BoxError e) -> std::optional<BoxError> {
      if (reused && attempt == 0 && !body_started) return std::nullopt;
      return e;
    };
    auto framing = h1_framing(req, mem);
    std::string wire = h1_head(req, h1c->info.is_proxied, framing);
    if (mem && framing.chunked) {
      if (!mem->empty()) append_chunk(wire, *mem);
      wire += "0\r\n\r\n";
    } else if (mem) {
      wire.append(*mem);
    }
    // A server may answer before it has read the whole request (a refusal, say) and close; when
    // writing to the connection fails, that answer is still read. A failure of the stream's own
    // (TLS) state leaves nothing to read.
    std::optional<BoxError> write_failure;
    auto fail_write = [&](BoxError e) -> bool {
      // A cause recorded by the stream means its own state is broken, so the caller must give up.
      // Otherwise the error is held in `write_failure` and is reported only if no answer can be
      // read.
      if (h1c->io->failure_cause()) return false;
      write_failure = std::move(e);
      return true;
    };
    // The head and any in-memory body go out in a single write.
    auto w = co_await h1c->io->write_all(std::span<const char>(wire.data(), wire.size()));
    if (!w) {
      auto e = stale(io_err(*h1c->io, w.error()));
      if (!e) {
        h1c->io->close();
        continue;
      }
      if (!fail_write(*e)) {
        h1c->io->close();
        co_return base::err(*e);
      }
    }
    // What the server sent while a stream body was still going out.
    std::string early;
    if (!mem && !write_failure) {
      // Set before the first piece is read, because from here on `req.body` can't be replayed and
      // `stale` must refuse a retry.
      body_started = true;
      // The connection is watched while the body goes out: a server that answers first (or
      // closes) ends the upload, and its answer is read as the response.
      auto send = send_h1_body(*h1c->io, req.body, framing);
      auto watch = read_once(*h1c->io);
      auto raced = co_await base::race(std::move(send), std::move(watch));
      // Each half of the race is empty if that side didn't finish, so a missing first result means
      // the upload was still going, which is not the same as having failed.
      bool sent_ok = raced.first && *raced.first;
      if (raced.first && !*raced.first) {
        const BoxError& e = raced.first->error();
        const auto* pe = e.downcast<ProtocolError>();
        bool io = pe != nullptr && pe->kind() == ProtocolError::Kind::Io;
        // A failure of the body itself ends the exchange, as the server can't have received a
        // whole request. Only a transport failure leaves a reason to look for an answer.
        if (!io || !fail_write(e)) {
          h1c->io->close();
          co_return base::err(e);
        }
      }
      if (raced.second) {
        if (!sent_ok && !write_failure) {
          write_failure = BoxError(ProtocolError(ProtocolError::Kind::Body, {},
                                                 "the server answered before the request body was sent"));
        }
        if (!*raced.second) {
          if (!write_failure) write_failure = io_err(*h1c->io, raced.second->error());
        } else if ((*raced.second)->empty()) {
          if (!write_failure) write_failure = BoxError(ProtocolError(ProtocolError::Kind::IncompleteMessage));
        } else {
          early = std::move(**raced.second);
        }
        // The watch got an error or a close but no bytes, so there is no answer to parse.
        if (early.empty()) {
          h1c->io->close();
          co_return base::err(*write_failure);
        }
      }
    }
    auto parser = std::make_unique<h1::ResponseParser>(options_.max_header_bytes, options_.max_body_bytes);
    // A reply to HEAD may declare a length though no body follows; without this the parser would
    // wait for one.
    if (req.method == "HEAD") parser->skip(true);
    std::string buf = std::move(h1c->leftover);
    buf += early;
    // Leftover or early bytes count as a response begun, which rules out a retry if the connection
    // then closes.
    bool got_bytes = !buf.empty();
    std::optional<BoxError> failure;
    bool retry = false;
    bool need_read = buf.empty();
    while (!parser->is_header_done()) {
      if (need_read) {
        need_read = false;
        std::string tmp(READ_CHUNK, '\0');
        auto r = co_await h1c->io->read_some(std::span<char>(tmp.data(), tmp.size()));
        if (!r || *r == 0) {
          BoxError e = !r ? io_err(*h1c->io, r.error())
                          : BoxError(ProtocolError(ProtocolError::Kind::IncompleteMessage));
          // The earlier write failure is the real cause; the failed read is only its consequence,
          // so the former is reported.
          if (write_failure) {
            failure = *write_failure;
          } else if (!got_bytes && !stale(e)) {
            retry = true;
          } else {
            failure = e;
          }
          break;
        }
        got_bytes = true;
        buf.append(tmp.data(), *r);
      }
      boost::beast::error_code ec;
      size_t used = parser->put(boost::asio::buffer(buf.data(), buf.size()), ec);
      // What the parser didn't use stays in `buf`: the start of the final response after an
      // interim one, or the first body bytes, which H1Body takes over.
      buf.erase(0, used);
      if (ec == boost::beast::http::error::need_more || (!ec && buf.empty() && !parser->is_header_done())) {
        need_read = true;
        continue;
      }
      if (ec == boost::beast::http::error::header_limit) {
        failure = BoxError(
            ProtocolError(ProtocolError::Kind::TooLarge, {},
                          "response head exceeds " + std::to_string(options_.max_header_bytes) + " bytes"));
        break;
      }
      if (ec) {
        failure = BoxError(ProtocolError(ProtocolError::Kind::Parse, {}, ec.message()));
        break;
      }
      // A 100 or 103 announces that another head follows. 101 is left out because it is itself the
      // final answer on the connection.
      if (parser->is_header_done() && parser->status >= 100 && parser->status < 200 &&
          parser->status != 101) {
        // An interim response: parse the final one that follows.
        parser = std::make_unique<h1::ResponseParser>(options_.max_header_bytes, options_.max_body_bytes);
        if (req.method == "HEAD") parser->skip(true);
      }
    }
    if (retry) {
      h1c->io->close();
      continue;
    }
    if (failure) {
      h1c->io->close();
      co_return base::err(*failure);
    }
    EngineResponse out;
    out.status = static_cast<uint16_t>(parser->status);
    for (auto& [n, v] : parser->fields) out.headers.push_back(HeaderField{n, Bytes(std::move(v)), false});
    parser->fields.clear();
    // After a failed or cut-short upload the server can't tell where the next request would start,
    // so the connection isn't reused; nor is it for versions before HTTP/1.1.
    bool reusable = parser->version >= 11 && !write_failure;
    out.body =
        std::make_unique<H1Body>(std::move(h1c), std::move(parser), std::move(buf), pool, ex, reusable);
    co_return out;
  }
}

}  // namespace klt_tamber_http_client::engine
