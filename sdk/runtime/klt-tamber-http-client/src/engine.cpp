#include "klt_tamber_http_client/engine.h"

#include <boost/asio/this_coro.hpp>

#include "base/async/timer.h"
#include "h1_connection.h"
#include "h2_connection.h"
#include "pool.h"

namespace klt_tamber_http_client::engine {

using klt_tamber_types::Bytes;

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

// From this size an in-memory HTTP/1.1 body is written on its own rather than copied behind the head.
constexpr size_t LARGE_BODY = 64 * 1024;

CapturedConnection capture_h1(const H1Conn& c) {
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
  // A request that may be repeated without harm: a server that received it whole and then lost
  // the connection would see it twice otherwise.
  const bool idempotent = req.method == "GET" || req.method == "HEAD" || req.method == "PUT" ||
                          req.method == "DELETE" || req.method == "OPTIONS" || req.method == "TRACE";

  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<H1Conn> h1c;
    std::shared_ptr<H2Conn> h2c;
    bool reused = false;
    LeadGuard lead(pool, key);
    // A request sent again goes out on a connection of its own, not on another kept-alive one that
    // may have gone stale the same way.
    while (attempt == 0) {
      h2c = pool->find_h2(key);
      if (h2c) break;
      h1c = pool->take_h1(key);
      if (h1c && h1c->io->ended_while_idle()) {
        h1c->io->close();
        h1c.reset();
        continue;
      }
      reused = h1c != nullptr;
      if (reused || !may_wait) break;
      auto turn = pool->begin_open(key);
      if (!turn.wait) {
        lead.active = turn.lead;
        break;
      }
      auto woke = co_await turn.wait->recv();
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
      auto task = h2c->request(req, std::move(req.body));
      co_return co_await std::move(task);
    }

    if (capture) capture->set(capture_h1(*h1c));
    // A reused connection the server has closed meanwhile fails before any byte of a response;
    // such a request is sent once more on a fresh connection, unless the server may have received
    // it whole: a request not safe to repeat then fails, and the retry strategy decides.
    bool written_whole = false;
    auto stale = [&](BoxError e) -> std::optional<BoxError> {
      if (reused && attempt == 0 && !body_started && (!written_whole || idempotent)) return std::nullopt;
      return e;
    };
    auto framing = h1_framing(req, mem);
    std::string wire = h1_head(req, h1c->info.is_proxied, framing);
    std::string_view after;  // a large body, written from where it lies
    if (mem && framing.chunked) {
      if (!mem->empty()) append_chunk(wire, *mem);
      wire += "0\r\n\r\n";
    } else if (mem && mem->size() < LARGE_BODY) {
      wire.append(*mem);
    } else if (mem) {
      after = *mem;
    }
    // A server may answer before it has read the whole request (a refusal, say) and close; when
    // writing to the connection fails, that answer is still read. A failure of the stream's own
    // (TLS) state leaves nothing to read.
    std::optional<BoxError> write_failure;
    auto fail_write = [&](BoxError e) -> bool {
      if (h1c->io->failure_cause()) return false;
      write_failure = std::move(e);
      return true;
    };
    auto w = co_await h1c->io->write_all(std::span<const char>(wire.data(), wire.size()));
    if (w && !after.empty())
      w = co_await h1c->io->write_all(std::span<const char>(after.data(), after.size()));
    written_whole = w && mem.has_value();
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
      body_started = true;
      // The connection is watched while the body goes out: a server that answers first (or
      // closes) ends the upload, and its answer is read as the response.
      auto send = send_h1_body(*h1c->io, req.body, framing);
      auto watch = read_once(*h1c->io);
      auto raced = co_await base::race(std::move(send), std::move(watch));
      bool sent_ok = raced.first && *raced.first;
      if (raced.first && !*raced.first) {
        const BoxError& e = raced.first->error();
        const auto* pe = e.downcast<ProtocolError>();
        bool io = pe != nullptr && pe->kind() == ProtocolError::Kind::Io;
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
        if (early.empty()) {
          h1c->io->close();
          co_return base::err(*write_failure);
        }
      }
    }
    auto parser = std::make_unique<h1::ResponseParser>(options_.max_header_bytes, options_.max_body_bytes);
    if (req.method == "HEAD") parser->skip(true);
    std::string buf = std::move(h1c->leftover);
    buf += early;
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
    bool reusable = parser->version >= 11 && !write_failure;
    out.body = h1_body(std::move(h1c), std::move(parser), std::move(buf), pool, ex, reusable);
    co_return out;
  }
}

}  // namespace klt_tamber_http_client::engine
