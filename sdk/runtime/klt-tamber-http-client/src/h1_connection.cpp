/*
 * Writes HTTP/1.1 requests and streams their responses over a connection that serves one exchange
 * at a time. h1_framing() decides how the request body is delimited, h1_head() writes that
 * decision into the head, and send_h1_body() must be given the same framing so the bytes match
 * what was declared. On the way back, the response body owns the connection and feeds what it
 * reads to the parser. When the message ends, the connection goes to the pool or is closed.
 */
#include "h1_connection.h"

#include "base/ascii.h"
#include "base/hex.h"
#include "base/url.h"
#include "pool.h"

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

// Wire bytes wait in buf_ and parsed payload waits in parser_->body. done_ means the connection is
// no longer needed, though parsed payload may still be waiting to be handed out.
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
    // A response that was complete when its head was read gives up the connection at once. Payload
    // already parsed stays in the parser and next() still returns it.
    if (parser_->is_done()) finish();
  }

  base::Task<Chunk> next() override {
    for (;;) {
      if (!parser_->body.empty()) {
        // The exchange leaves the parser a new empty string, so the piece can be moved out before
        // more payload is parsed.
        Bytes out(std::exchange(parser_->body, std::string()));
        parser_->body.reserve(READ_CHUNK);
        // judge() puts off finish() while payload is waiting, so the release happens here, before
        // the last piece is returned.
        if (parser_->is_done()) finish();
        co_return std::optional<Bytes>(std::move(out));
      }
      if (done_ || !conn_) {
        // A failure is kept, so calling next() again repeats the error and does not look like a
        // normal end.
        if (failed_) co_return base::err(*failed_);
        co_return std::optional<Bytes>();
      }
      // need_read_ covers leftover bytes that do not form a complete element, such as half a
      // chunk-size line. Parsing them again without a read would loop forever.
      if (buf_.empty() || need_read_) {
        need_read_ = false;
        rbuf_.resize(READ_CHUNK);
        auto r = co_await conn_->io->read_some(std::span<char>(rbuf_.data(), rbuf_.size()));
        if (!r) co_return base::err(fail(io_err(*conn_->io, r.error())));
        if (*r == 0) {
          // A body with neither length nor chunking ends when the server closes, so end of input
          // is success here and a truncated message otherwise. Such a connection can't be used
          // again.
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
          // If 1000 bytes were read and 900 used, the last 100 stay in buf_. This must come before
          // judge(), because finish() moves buf_ into the connection's leftover bytes.
          buf_.assign(rbuf_.data() + used, *r - used);
          if (auto e = judge(ec)) co_return base::err(*e);
          continue;
        }
        buf_.append(rbuf_.data(), *r);
      }
      boost::beast::error_code ec;
      size_t used = parser_->put(boost::asio::buffer(buf_.data(), buf_.size()), ec);
      // Parsed bytes are dropped before judge() for the same reason: what remains may belong to
      // the connection, not to this message.
      buf_.erase(0, used);
      if (auto e = judge(ec)) co_return base::err(*e);
    }
  }

  // The parser's verdict on one step: an error ends the body; need_more asks for another read.
  std::optional<BoxError> judge(const boost::beast::error_code& ec) {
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
    // With payload still waiting, finish() is left to next(), which hands out that payload first.
    if (parser_->is_done() && parser_->body.empty()) finish();
    return std::nullopt;
  }

  base::Task<TrailersResult> trailers() override {
    // Trailers follow the last chunk, so before the end the answer is none.
    if (!done_ || parser_->trailers.empty()) co_return std::optional<Trailers>();
    co_return std::optional<Trailers>(parser_->trailers);
  }
  bool is_end_stream() const override { return done_ && parser_->body.empty(); }
  // Parsed bytes, the end or the failure are handed out without reading the connection.
  bool next_ready() const override { return !parser_->body.empty() || done_ || !conn_; }
  SizeHint size_hint() const override {
    if (parser_->content_length) return SizeHint::exact(*parser_->content_length);
    return SizeHint{};
  }

 private:
  // Serves the error text alone; the parser enforces its own limit. The pool is held weakly, and 0
  // is given once it is gone.
  uint64_t pool_opts_body_limit() const {
    auto p = pool_.lock();
    return p ? p->options().max_body_bytes : 0;
  }
  // Records the error for later calls and closes the connection, since the position in the byte
  // stream is no longer known and nothing else could be read from it.
  BoxError fail(BoxError e) {
    failed_ = e;
    done_ = true;
    if (conn_) conn_->io->close();
    conn_.reset();
    return e;
  }
  void finish() {
    done_ = true;
    // finish() can be reached more than once for one message; the first call gives up conn_ and
    // later ones stop here.
    if (!conn_) return;
    auto pool = pool_.lock();
    // Reuse needs the caller's permission, a response that allows keep-alive and a pool that still
    // exists. Otherwise the connection is closed.
    if (reusable_ && parser_->keep_alive() && pool) {
      // Bytes read past the end of this message travel with the connection so the next reader does
      // not lose them.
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

BoxError body_err(std::string detail) {
  return ProtocolError(ProtocolError::Kind::Body, {}, std::move(detail));
}

}  // namespace

// The caller's transfer-encoding wins over its content-length, and either wins over a computed
// size. In those cases header stays empty, because the caller's own line is already among the
// request headers.
BodyFraming h1_framing(const EngineRequest& req, std::optional<std::string_view> mem) {
  std::optional<std::string_view> len_value;
  bool has_te = false;
  for (const auto& h : req.headers) {
    if (iequals(h.name, "content-length")) len_value = h.value.as_view();
    has_te |= iequals(h.name, "transfer-encoding");
  }
  BodyFraming f{.chunked = false, .length = std::nullopt, .header = {}};
  if (has_te) {
    f.chunked = true;
    return f;
  }
  if (len_value) {
    uint64_t n = 0;
    // Nineteen digits fit in 64 bits (the largest is just under 10^19, the type holds about 1.8 *
    // 10^19), while twenty may overflow.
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
  // An empty POST, PUT or PATCH says "content-length: 0", since servers may expect a length there.
  // An empty GET adds no line.
  bool wants_len = *size > 0 || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (wants_len) f.header = "content-length: " + std::to_string(*size) + "\r\n";
  return f;
}

std::string h1_head(const EngineRequest& req, bool absolute_form, const BodyFraming& framing) {
  std::string target;
  if (absolute_form) {
    // User information is never sent: not to the origin, and not to a proxy in the target.
    boost::urls::url u(req.uri.parsed());
    u.remove_userinfo();
    target = std::string(u.buffer());
  } else {
    target = req.uri.path_and_query();
    // HTTP needs a path that starts with a slash: "?a=1" becomes "/?a=1" and an empty path becomes
    // "/".
    if (target.empty() || target[0] != '/') target = "/" + target;
  }
  std::string out = req.method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  // A host set by the caller is kept, and one from the URI is added just when there is none, so
  // the head does not get a second.
  for (const auto& h : req.headers) has_host |= iequals(h.name, "host");
  if (!has_host) out += "host: " + base::host_header(req.uri.parsed()) + "\r\n";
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

// An empty piece would come out as "0" and a blank line, which ends the chunked body, so
// send_h1_body() skips empty pieces before calling this.
void append_chunk(std::string& out, std::string_view data) {
  char size[16];
  size_t at = sizeof size;
  size_t n = data.size();
  // Digits are written from the end of the buffer backwards. For 300 bytes, 300 & 15 gives c, then
  // 18 gives 2, then 1, so the size reads "12c". Sixteen places are enough for a 64-bit size.
  do {
    size[--at] = base::hex::digit(n & 15);
    n >>= 4;
  } while (n != 0);
  out.append(size + at, sizeof size - at);
  out += "\r\n";
  out.append(data);
  out += "\r\n";
}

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
    // Checked before the write, so surplus bytes don't reach the wire, where the server would take
    // them for the start of another request.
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
  // A short body leaves the server waiting for the rest, so it is an error even though each write
  // succeeded.
  if (f.length && sent != *f.length)
    co_return base::err(body_err("request body ended after " + std::to_string(sent) + " of its declared " +
                                 std::to_string(*f.length) + " bytes"));
  if (f.chunked) {
    auto t = co_await body.trailers();
    if (!t) co_return base::err(BoxError(ProtocolError(ProtocolError::Kind::Body, t.error())));
    // The zero-size chunk ends the data. Trailer lines come next, and the blank line closes the
    // message.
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
  // Trimmed to what arrived, so an empty string means the peer closed its side.
  got.resize(*r);
  co_return got;
}

std::unique_ptr<BodyStream> h1_body(std::unique_ptr<H1Conn> conn, std::unique_ptr<h1::ResponseParser> parser,
                                    std::string buffered, std::weak_ptr<Pool> pool, base::Executor ex,
                                    bool reusable) {
  return std::make_unique<H1Body>(std::move(conn), std::move(parser), std::move(buffered), std::move(pool),
                                  std::move(ex), reusable);
}

}  // namespace klt_tamber_http_client::engine
