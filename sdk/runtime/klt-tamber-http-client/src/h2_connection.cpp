/*
 * Carries many HTTP/2 exchanges over one connection, with nghttp2 doing the framing. start()
 * creates the session and spawns a read loop that feeds it received bytes and a write loop that
 * sends what it has framed. Callbacks turn what arrives into H2Event values on a channel for each
 * stream; request() reads that channel up to the response head, and the response body reads the
 * rest. mu_ guards the session and the stream table. The callbacks run inside session calls with
 * mu_ already held, so they take no lock, and code that queues frames calls kick() after
 * unlocking.
 */
#include "h2_connection.h"

#include <boost/asio/this_coro.hpp>
#include <cstring>

#include "base/ascii.h"
#include "base/url.h"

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

// How far an HTTP/2 upload reads ahead of what the session has framed.
constexpr size_t UPLOAD_BUFFER = 64 * 1024;

// A content-length value; none unless it is all digits.
std::optional<uint64_t> declared_length(std::string_view v) {
  // Without this check an empty value would pass the loop and count as a length of 0.
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The entry points into n and v without copying, so both strings must live until nghttp2 has
// copied them in the submit call. The casts satisfy a C interface that takes non-const pointers
// but does not write through them.
nghttp2_nv nv_of(const std::string& n, const std::string& v, bool sensitive) {
  nghttp2_nv nv;
  nv.name = reinterpret_cast<uint8_t*>(const_cast<char*>(n.data()));
  nv.namelen = n.size();
  nv.value = reinterpret_cast<uint8_t*>(const_cast<char*>(v.data()));
  nv.valuelen = v.size();
  // NO_INDEX keeps the value out of the header compression tables, where its compressed size could
  // help reveal it.
  nv.flags = sensitive ? NGHTTP2_NV_FLAG_NO_INDEX : NGHTTP2_NV_FLAG_NONE;
  return nv;
}

}  // namespace

// Head uses status and headers, TrailerFields uses headers, Data uses data, Error uses error, and
// End carries nothing more. Events are built by position, so a new or moved field means changing
// the places that build them.
struct H2Event {
  enum class Kind { Head, Data, TrailerFields, End, Error } kind;
  uint16_t status = 0;
  std::vector<HeaderField> headers;
  std::string data;
  BoxError error;
};

// Shared by the stream table and the upload task, while nghttp2 holds a raw pointer to it as
// stream user data. The fields are used under mu_.
struct H2Stream {
  int32_t id = 0;
  base::mpsc::UnboundedSender<H2Event> tx;
  // The request body waiting to be framed: all of an in-memory body, or what the upload task has
  // read of a stream so far, held to a bound.
  std::string up;
  // Bytes of up before this offset are already framed. Moving an offset avoids shifting the buffer
  // for each frame.
  size_t up_off = 0;
  bool up_eof = false;        // nothing follows what is in `up`
  bool up_deferred = false;   // the session waits for more of `up`
  bool pump_waiting = false;  // the upload task waits for room in `up`
  // The session is done with this stream, so an upload has nowhere left to write. This differs
  // from ended, which concerns the response.
  bool closed = false;
  Trailers up_trailers;
  std::optional<base::mpsc::UnboundedSender<int>> room;  // wakes the upload task
  size_t up_pending() const { return up.size() - up_off; }
  // Tells a trailer block from the head, as both arrive as HEADERS frames.
  bool head_delivered = false;
  // Set when End or Error has been sent to the reader. The callbacks check it so that no second
  // final event follows.
  bool ended = false;
  uint16_t status = 0;
  std::vector<HeaderField> headers;
  size_t header_bytes = 0;
  uint64_t body_bytes = 0;
  std::optional<uint64_t> declared;  // the response's content-length
  explicit H2Stream(base::mpsc::UnboundedSender<H2Event> t) : tx(std::move(t)) {}
};

H2Conn::H2Conn(BoxStream io, const EngineOptions& opts)
    : io_(std::move(io)), opts_(opts), info_(io_->info()) {
  // The channel is a wake-up signal for the write loop; the numbers sent through it carry no
  // meaning.
  auto [tx, rx] = base::mpsc::unbounded_channel<int>();
  kick_tx_.emplace(std::move(tx));
  kick_rx_ = std::make_unique<base::mpsc::Receiver<int>>(std::move(rx));
  idle_since_ = now_of(opts_);
}

// Both loops hold a shared pointer to the connection, so neither can still be using the session
// here.
H2Conn::~H2Conn() {
  if (session_ != nullptr) nghttp2_session_del(session_);
}

// The object must already be owned by a shared_ptr, because shared_from_this() is used below. On
// false no loop has been spawned, and the connection can't carry requests.
bool H2Conn::start(const base::Executor& ex) {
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
  // The session keeps its own copy of the callbacks and options, which is why both are freed right
  // after. Passing this as user data is how the static callbacks get back to the connection.
  int rv = nghttp2_session_client_new2(&session_, cb, this, opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cb);
  if (rv != 0) return false;
  // Server push is turned off, so just streams opened here carry responses. Each stream may have 1
  // << 20 = 1,048,576 unread bytes on the way. The header list size is a 32-bit setting, hence the
  // clamp.
  nghttp2_settings_entry iv[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
       static_cast<uint32_t>(std::min<size_t>(opts_.max_header_bytes, UINT32_MAX))}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, iv, 3);
  // The connection window bounds nothing here (it opens on receipt; the stream windows hold the
  // memory), so it is as large as allowed and is topped up about once a gigabyte.
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, NGHTTP2_MAX_WINDOW_SIZE);
  auto self = shared_from_this();
  base::spawn(ex, read_loop(self));
  base::spawn(ex, write_loop(self));
  // Sends the connection preface and settings now, without waiting for the first request.
  kick();
  return true;
}

// The answer can be out of date as soon as the lock is released, so request() checks again under
// its own lock.
bool H2Conn::usable() {
  std::lock_guard lk(mu_);
  return !dead_ && !goaway_ && !flags_->poisoned.load() &&
         nghttp2_session_check_request_allowed(session_) != 0;
}

bool H2Conn::dead() {
  std::lock_guard lk(mu_);
  return dead_;
}

bool H2Conn::idle_expired(base::SystemTime now) {
  std::lock_guard lk(mu_);
  // A connection with open streams does not count as idle, however long ago idle_since_ was set.
  return streams_.empty() && expired(opts_, idle_since_, now);
}

void H2Conn::close() {
  {
    std::lock_guard lk(mu_);
    // dead_ makes a second call do nothing. The first sets it before closing the transport, so
    // other tasks see a dead connection before their I/O fails.
    if (dead_) return;
    dead_ = true;
  }
  io_->close();
  // Wakes the write loop, which may be waiting with nothing to send; it then sees dead_ and ends.
  kick();
}

// Stops new requests through usable() but lets open streams run on, so the connection closes here
// just when it carries none.
void H2Conn::poison() {
  flags_->poisoned = true;
  bool close_now;
  {
    std::lock_guard lk(mu_);
    close_now = streams_.empty();
  }
  if (close_now) close();
}

// Called as the reader takes n bytes, so the server may send that many more. Unknown, ended or
// dead streams need no credit.
void H2Conn::consume(int32_t id, size_t n) {
  {
    std::lock_guard lk(mu_);
    if (dead_) return;
    // A stream that will get no more than its window already allows needs no update. Sent
    // anyway, near a response's end, the update is a lone small write that TCP holds (Nagle's
    // algorithm, here and at every relay on the way) until the peer's delayed acknowledgement,
    // and the next request on the connection waits behind it for tens of milliseconds.
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    const H2Stream& s = *it->second;
    if (s.ended) return;
    // With 3,000,000 bytes declared and 2,500,000 received, 500,000 remain; a window of 600,000
    // already covers them and the update is skipped. The first comparison keeps the unsigned
    // subtraction from wrapping when more arrived than was declared.
    if (s.declared && *s.declared >= s.body_bytes) {
      const int32_t window = nghttp2_session_get_stream_local_window_size(session_, id);
      if (window >= 0 && *s.declared - s.body_bytes <= static_cast<uint64_t>(window)) return;
    }
    (void)nghttp2_session_consume_stream(session_, id, n);
  }
  kick();
}

void H2Conn::cancel(int32_t id) {
  {
    std::lock_guard lk(mu_);
    auto it = streams_.find(id);
    // A stream missing from the table has already closed, so there is nothing to reset.
    if (it == streams_.end() || dead_) return;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }
  kick();
}

// The sole reader of the transport. It holds a shared pointer, so the connection lives until
// reading ends, and whichever way that happens fail_all() settles the streams still open.
base::Task<void> H2Conn::read_loop(std::shared_ptr<H2Conn> self) {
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
      // Runs the receive callbacks before it returns, with mu_ held. A negative result is fatal to
      // the whole session, not to one stream.
      auto rv = nghttp2_session_mem_recv(self->session_, reinterpret_cast<const uint8_t*>(buf.data()), *r);
      if (rv < 0) {
        why = ProtocolError(ProtocolError::Kind::Http2,
                            H2Error(H2Error::Kind::Protocol, NGHTTP2_PROTOCOL_ERROR, false),
                            nghttp2_strerror(static_cast<int>(rv)));
        self->dead_ = true;
      }
    }
    if (self->dead()) break;
    // Received frames can make the session queue answers, such as acknowledgements of SETTINGS and
    // PING, which wait until the write loop runs.
    self->kick();
  }
  self->fail_all(why);
}

// The sole writer of the transport, which keeps frames in the order the session produced them.
base::Task<void> H2Conn::write_loop(std::shared_ptr<H2Conn> self) {
  for (;;) {
    auto k = co_await self->kick_rx_->recv();
    if (!k) break;
    // Kicks that piled up are drained, since one pass below collects everything the session has to
    // send.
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
        // The memory belongs to the session and is valid just until the next mem_send call, so it
        // is copied out at once.
        out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
      // Read under the lock but acted on after the write, so the session's last frames go out
      // before the connection closes.
      finished =
          nghttp2_session_want_read(self->session_) == 0 && nghttp2_session_want_write(self->session_) == 0;
    }
    if (!out.empty()) {
      // Written without the lock, so a slow peer does not hold up reading or new requests.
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

void H2Conn::fail_all(BoxError why) {
  std::map<int32_t, std::shared_ptr<H2Stream>> streams;
  {
    std::lock_guard lk(mu_);
    dead_ = true;
    // Both loops can end up here for one failure. The first cause is kept, and request() reports
    // it as the source for later attempts.
    if (!death_) death_ = why;
    // Emptying the table in one step means a second call finds no streams and sends no second
    // error.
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
  // The transport is closed directly, because close() returns early once dead_ is set.
  io_->close();
  kick();
}

// Gives null for stream 0 and for streams the session has already dropped, so callers check before
// use.
H2Stream* H2Conn::stream_of(nghttp2_session* session, int32_t id) {
  return static_cast<H2Stream*>(nghttp2_session_get_stream_user_data(session, id));
}

int H2Conn::on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* self = static_cast<H2Conn*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS) return 0;
  auto* s = stream_of(session, frame->hd.stream_id);
  if (s == nullptr) return 0;
  // Each field counts its name, value and 32 bytes, the way HTTP/2 measures header lists:
  // "content-type" with "text/html" is 12 + 9 + 32 = 53. The sum runs on over interim heads and
  // trailers, so the limit covers them together.
  s->header_bytes += namelen + valuelen + 32;
  if (s->header_bytes > self->opts_.max_header_bytes) {
    self->end_stream(*s, ProtocolError(ProtocolError::Kind::TooLarge, {},
                                       "response head exceeds " +
                                           std::to_string(self->opts_.max_header_bytes) + " bytes"));
    // This return value makes nghttp2 reset just this stream, leaving the other exchanges on the
    // connection running. The reader has already been given the reason by end_stream().
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string_view v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":status") {
    int code = 0;
    // Builds the number digit by digit: "204" gives 2, 20, 204.
    for (char c : v) code = code * 10 + (c - '0');
    s->status = static_cast<uint16_t>(code);
    return 0;
  }
  if (!n.empty() && n[0] == ':') return 0;
  if (n == "content-length") s->declared = declared_length(v);
  s->headers.push_back(HeaderField{std::string(n), Bytes(std::string(v)), false});
  return 0;
}

// The first reason wins. Later calls for the same stream, such as the close that follows a reset,
// change nothing.
void H2Conn::end_stream(H2Stream& s, BoxError e) {
  if (s.ended) return;
  s.ended = true;
  (void)s.tx.send(H2Event{H2Event::Kind::Error, 0, {}, {}, std::move(e)});
}

int H2Conn::on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<H2Conn*>(user);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    // New requests are refused from now on, while streams up to the last id may still finish.
    // Later ones are told apart in on_stream_close().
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
      // After a 103 the flag stays unset, so the 200 that follows is delivered as the head.
      // Clearing the fields keeps the interim ones out of it.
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
  // END_STREAM can sit on either frame type. A response without a body has it on HEADERS, so the
  // reader gets Head and then End, in that order.
  if (end && (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA)) {
    s->ended = true;
    (void)s->tx.send(H2Event{H2Event::Kind::End, 0, {}, {}, {}});
  }
  return 0;
}

int H2Conn::on_data_chunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len,
                          void* user) {
  // Connection credit is returned before the stream is looked up, so bytes for a cancelled stream
  // don't use up the window that the others share.
  auto* self = static_cast<H2Conn*>(user);
  (void)nghttp2_session_consume_connection(session, len);
  auto* s = stream_of(session, id);
  if (s == nullptr || s->ended) return 0;
  s->body_bytes += len;
  if (s->body_bytes > self->opts_.max_body_bytes) {
    // The TooLarge error goes out before the reset, so the reader learns the real cause and not
    // that the stream was cancelled.
    self->end_stream(
        *s, ProtocolError(ProtocolError::Kind::TooLarge, {},
                          "response body exceeds " + std::to_string(self->opts_.max_body_bytes) + " bytes"));
    nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    return 0;
  }
  (void)s->tx.send(
      H2Event{H2Event::Kind::Data, 0, {}, std::string(reinterpret_cast<const char*>(data), len), {}});
  return 0;
}

// Call with mu_ held. Dropping the unsent body frees its memory at once, and the signal wakes an
// upload waiting for room, which then finds closed set and stops.
void H2Conn::mark_closed(H2Stream& s) {
  s.closed = true;
  s.up.clear();
  s.up_off = 0;
  if (s.room) (void)s.room->send(1);
}

int H2Conn::on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user) {
  auto* self = static_cast<H2Conn*>(user);
  auto it = self->streams_.find(id);
  if (it == self->streams_.end()) return 0;
  // This copy keeps the stream alive after it leaves the table, as the code below still uses it.
  auto s = it->second;
  self->streams_.erase(it);
  mark_closed(*s);
  // The idle time counts from the end of the last stream.
  if (self->streams_.empty()) self->idle_since_ = now_of(self->opts_);
  if (!s->ended) {
    // Ids above the last one in GOAWAY were not processed by the server. With a last id of 5,
    // stream 7 fails as GoAway, while stream 5 closed with an error code fails as Reset.
    if (self->goaway_ && id > self->goaway_last_id_) {
      self->end_stream(
          *s, ProtocolError(ProtocolError::Kind::Http2, H2Error(H2Error::Kind::GoAway, self->goaway_code_)));
    } else if (code != NGHTTP2_NO_ERROR) {
      self->end_stream(*s, ProtocolError(ProtocolError::Kind::Http2, H2Error(H2Error::Kind::Reset, code)));
    } else {
      // Closed without an error but also without END_STREAM, so the response was cut short.
      self->end_stream(*s, ProtocolError(ProtocolError::Kind::IncompleteMessage));
    }
  }
  if (self->streams_.empty() && (self->flags_->poisoned.load() || self->goaway_)) {
    // Closed once the last exchange lets go; done from the write loop, outside the session.
    self->close_when_idle_ = true;
  }
  return 0;
}

// nghttp2 calls this from mem_send, under mu_, when it has room for a DATA frame of up to length
// bytes.
ssize_t H2Conn::read_body(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void*) {
  auto* s = static_cast<H2Stream*>(source->ptr);
  if (s->up_pending() == 0 && !s->up_eof) {
    // Deferring parks the stream until upload() resumes it. Returning 0 bytes would not do that,
    // so the flag records that a resume is owed.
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
  // With 70,000 bytes pending and 16,384 framed, 53,616 remain, which is below 65,536, so the
  // upload may read on. Clearing the flag limits this to one signal per wait.
  if (s->pump_waiting && s->up_pending() < UPLOAD_BUFFER) {
    s->pump_waiting = false;
    if (s->room) (void)s->room->send(1);
  }
  if (s->up_eof && s->up_pending() == 0) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    if (!s->up_trailers.empty()) {
      std::vector<nghttp2_nv> nva;
      for (auto& [tn, tv] : s->up_trailers) nva.push_back(nv_of(tn, tv, false));
      // NO_END_STREAM leaves the stream open after the last DATA frame, because the trailer block
      // ends it. If the trailers can't be queued, the flag stays off and the data ends the stream.
      if (nghttp2_submit_trailer(session, id, nva.data(), nva.size()) == 0)
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
    }
  }
  return static_cast<ssize_t>(n);
}

// Moves a streamed request body into st->up piece by piece, while read_body() takes it out on the
// session's side. The two meet under mu_, and the body itself is awaited with no lock held.
base::Task<void> H2Conn::upload(std::weak_ptr<H2Conn> conn, std::shared_ptr<H2Stream> st, SdkBody body,
                                std::unique_ptr<base::mpsc::Receiver<int>> room) {
  for (;;) {
    auto c = co_await body.next();
    Trailers trailers;
    bool eof = c && !*c;
    if (eof) {
      auto t = co_await body.trailers();
      if (!t) {
        // Trailers that can't be read fail the upload the same way as a failed body piece.
        c = base::err(t.error());
        eof = false;
      } else if (*t) {
        // HTTP/2 requires field names in lower case.
        for (auto& [tn, tv] : **t) trailers.emplace_back(lowercase(tn), tv);
      }
    }
    // A body that takes its time must not keep a finished connection alive.
    auto self = conn.lock();
    if (!self) co_return;
    bool wait = false;
    {
      std::lock_guard lk(self->mu_);
      if (st->closed || self->dead_) co_return;
      if (!c) {
        // The reader gets the body's error before the reset, so the close that follows can't
        // replace it.
        self->end_stream(*st, ProtocolError(ProtocolError::Kind::Body, c.error()));
        nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, st->id, NGHTTP2_CANCEL);
      } else {
        if (eof) {
          st->up_eof = true;
          st->up_trailers = std::move(trailers);
        } else {
          // The part already framed is cut off first; otherwise up would grow with the whole body.
          if (st->up_off > 0) {
            st->up.erase(0, st->up_off);
            st->up_off = 0;
          }
          st->up.append((*c)->as_view());
          // Pieces of 40,000 and 30,000 bytes with nothing framed make 70,000, over the 65,536
          // bound, so reading stops after the second. A piece is added whole, so the bound can be
          // passed by one piece.
          wait = st->up_pending() >= UPLOAD_BUFFER;
          st->pump_waiting = wait;
        }
        // A resume is needed just when read_body() had deferred; otherwise the session will ask
        // again by itself.
        if (st->up_deferred) {
          st->up_deferred = false;
          nghttp2_session_resume_data(self->session_, st->id);
        }
      }
    }
    self->kick();
    // Gives up the strong reference before the next wait, so a suspended upload does not hold the
    // connection.
    self.reset();
    if (!c || eof) co_return;
    if (wait) {
      // The signal is queued in the channel, so one sent between the unlock above and this wait is
      // not lost.
      auto r = co_await room->recv();
      if (!r) co_return;
    }
  }
}

namespace {

// Resets the stream when the exchange is dropped before its end.
struct StreamGuard {
  // A strong reference, so the connection stays alive as long as the exchange that uses it.
  std::shared_ptr<H2Conn> conn;
  int32_t id = 0;
  bool finished = false;
  StreamGuard(std::shared_ptr<H2Conn> c, int32_t i) : conn(std::move(c)), id(i) {}
  // A copy would reset the stream when the first of the two went away.
  StreamGuard(const StreamGuard&) = delete;
  ~StreamGuard() {
    if (!finished && conn) conn->cancel(id);
  }
};

}  // namespace

// Turns the stream's remaining events into body pieces, a final end or an error. It holds the
// guard, so dropping the body early resets the stream and the server stops sending.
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
      // The channel closed with no End or Error event, so the response counts as incomplete.
      if (!ev) {
        done_ = true;
        failed_ = BoxError(ProtocolError(ProtocolError::Kind::IncompleteMessage));
        continue;
      }
      switch (ev->kind) {
        case H2Event::Kind::Data: {
          // Frames that have already arrived go out as one chunk.
          std::string data = std::move(ev->data);
          // Joins frames that are already queued, without waiting for more. The last one is added
          // whole, so a piece can be larger than READ_CHUNK.
          while (data.size() < READ_CHUNK) {
            auto more = rx_->try_recv();
            if (!more) break;
            if (more->kind != H2Event::Kind::Data) {
              // The event read too far is kept for the next call, so trailers, End or an error
              // still come after this data.
              pending_ = std::move(*more);
              break;
            }
            data += more->data;
          }
          // Credit is returned as the reader takes data, so a reader that stops also stops the
          // server once the stream window is full.
          guard_->conn->consume(guard_->id, data.size());
          co_return std::optional<Bytes>(Bytes(std::move(data)));
        }
        case H2Event::Kind::TrailerFields:
          for (auto& h : ev->headers) trailers_.emplace_back(h.name, h.value.to_string());
          break;
        case H2Event::Kind::End:
          done_ = true;
          // The stream is over, so the guard has nothing to reset.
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

// Returns once the response head has arrived; the body may still be uploading at that point.
// Dropping the task while it waits for the head resets the stream through the guard.
base::Task<base::Result<EngineResponse, BoxError>> H2Conn::request(const EngineRequest& req, SdkBody body) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = base::mpsc::unbounded_channel<H2Event>();
  auto st = std::make_shared<H2Stream>(std::move(tx));
  std::unique_ptr<base::mpsc::Receiver<int>> room;
  bool has_body;
  if (auto mem = body.bytes()) {
    st->up.assign(*mem);
    st->up_eof = true;
    // With an empty in-memory body no data provider is passed, so the request's HEADERS frame also
    // ends the stream. A streamed body counts as present, since its end is not known yet.
    has_body = !mem->empty();
  } else {
    auto [room_tx, room_rx] = base::mpsc::unbounded_channel<int>();
    st->room.emplace(std::move(room_tx));
    room = std::make_unique<base::mpsc::Receiver<int>>(std::move(room_rx));
    has_body = true;
  }
  auto u = req.uri.parsed();
  std::string method = req.method, scheme = lowercase(u.scheme()), authority = base::host_header(u),
              path = req.uri.path_and_query();
  if (path.empty() || path[0] != '/') path = "/" + path;
  std::vector<std::pair<std::string, std::string>> hs;
  for (const auto& h : req.headers) {
    auto n = lowercase(h.name);
    // Fields such as connection and transfer-encoding describe a single HTTP/1.1 hop and are not
    // allowed in HTTP/2.
    if (klt_tamber_runtime_api::http::Headers::is_connection_specific(n)) continue;
    // The host travels as :authority, so a caller's host header replaces the one from the URI and
    // is not sent twice.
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
  // The entries point into method, scheme, authority, path and hs, so none of these may change
  // until the submit call has returned. The pseudo-headers come first, as HTTP/2 demands.
  std::vector<nghttp2_nv> nva{mk(M, method), mk(S, scheme), mk(A, authority), mk(P, path)};
  for (const auto& [n, v] : hs)
    nva.push_back(mk(n, v, n == "authorization" || n == "proxy-authorization" || n == "cookie"));
  int32_t id;
  {
    std::lock_guard lk(mu_);
    // The connection may have died since the caller chose it, so the state is checked again under
    // the lock that covers the submit.
    if (dead_ || goaway_)
      co_return base::err(BoxError(ProtocolError(ProtocolError::Kind::ChannelClosed, death_)));
    nghttp2_data_provider prov;
    prov.source.ptr = st.get();
    prov.read_callback = &H2Conn::read_body;
    id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), has_body ? &prov : nullptr,
                                st.get());
    // A negative id is an nghttp2 error, for example when the stream ids are used up.
    if (id < 0)
      co_return base::err(
          BoxError(ProtocolError(ProtocolError::Kind::ChannelClosed, {}, nghttp2_strerror(id))));
    st->id = id;
    // Registered under the same lock as the submit, so no callback can run for a stream that the
    // table lacks.
    streams_[id] = st;
  }
  if (room) {
    // The task gets a weak reference, so a slow body does not keep the connection open. It starts
    // after st->id is set, because it resumes and resets the stream by that id.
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
    // The stream has already ended, so the guard is told not to reset it.
    if (ev->kind == H2Event::Kind::Error) {
      guard->finished = true;
      co_return base::err(ev->error);
    }
    if (ev->kind != H2Event::Kind::Head) continue;
    std::optional<uint64_t> len;
    for (const auto& h : ev->headers) {
      if (h.name == "content-length") len = declared_length(h.value.as_view());
    }
    EngineResponse out;
    out.status = ev->status;
    out.headers = std::move(ev->headers);
    out.http2 = true;
    // Guard and receiver move into the body, which from here on reads the events and resets the
    // stream if it is dropped early.
    out.body = std::make_unique<H2Body>(std::move(guard), std::move(rxp), len);
    co_return out;
  }
}

}  // namespace klt_tamber_http_client::engine
