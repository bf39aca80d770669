/*
 * Drives a TLS client that takes its input through feed() and gives up its output through
 * take_output(), carrying the bytes between it and the wrapped stream. Each public call hands a
 * coroutine to start(), which runs it on the stream's executor and passes the result to the
 * caller's token. Incoming bytes go through pull() into the client, and pull() also calls flush(),
 * so that reading can answer the peer. The coroutines keep a plain this pointer and share unlocked
 * buffers, so the stream must outlive its operations and they must run on a single thread or
 * strand.
 */
#pragma once
// For the tests: the TLS client over any Asio stream (a TCP socket, or a proxy tunnel), with the
// AsyncStream interface (async_read_some, async_write_some) plus async_handshake and async_shutdown.
// The TLS error behind a failed operation is in last_error().

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tls/client.h"

namespace tls {

// Error codes of this category carry an ErrorKind.
const boost::system::error_category& error_category();
// Kinds are shifted up by one because an error_code of value 0 means success: a kind numbered 0
// becomes code 1, and the category's message() subtracts the one again.
inline boost::system::error_code make_error_code(ErrorKind k) {
  return {static_cast<int>(k) + 1, error_category()};
}

// A write may overlap a read, since flush() keeps the transport to one writer. Two reads must not
// overlap, as they would share pending_ and pos_.
template <class NextLayer>
class Stream {
 public:
  using executor_type = typename NextLayer::executor_type;
  using next_layer_type = NextLayer;

  Stream(NextLayer next, std::unique_ptr<Client> client)
      : next_(std::move(next)), client_(std::move(client)) {}

  executor_type get_executor() { return next_.get_executor(); }
  NextLayer& next_layer() { return next_; }
  Client& client() { return *client_; }
  const std::optional<Error>& last_error() const { return error_; }

  template <class Token>
  auto async_handshake(Token&& token) {
    return start<void(boost::system::error_code)>([this] { return handshake(); }, std::forward<Token>(token));
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    // Only the buffer descriptors are copied into the coroutine, so the memory they point to must
    // stay valid until completion.
    return start<void(boost::system::error_code, size_t)>([this, buffers] { return read_some(buffers); },
                                                          std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return start<void(boost::system::error_code, size_t)>([this, buffers] { return write_some(buffers); },
                                                          std::forward<Token>(token));
  }

  // Sends close_notify (the peer's own close_notify is not awaited).
  template <class Token>
  auto async_shutdown(Token&& token) {
    return start<void(boost::system::error_code)>(
        [this] {
          client_->close();
          return flush();
        },
        std::forward<Token>(token));
  }

 private:
  using awaitable_ec = boost::asio::awaitable<boost::system::error_code>;

  // Runs an operation as a coroutine and completes the caller's token with its result, on the
  // handler's own executor.
  template <class Signature, class Make, class Token>
  auto start(Make make, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](auto handler, Make mk) {
          auto ex = boost::asio::get_associated_executor(handler, get_executor());
          boost::asio::co_spawn(get_executor(), mk(),
                                boost::asio::bind_executor(ex, [h = std::move(handler)](std::exception_ptr e,
                                                                                        auto result) mutable {
                                  // The completion signature has no place for an exception, so it
                                  // leaves through the executor that runs this handler.
                                  if (e) std::rethrow_exception(e);
                                  if constexpr (std::is_same_v<decltype(result), boost::system::error_code>) {
                                    std::move(h)(result);
                                  } else {
                                    std::move(h)(std::get<0>(result), std::get<1>(result));
                                  }
                                }));
        },
        token, std::move(make));
  }

  // The returned code holds just the kind, so the full error is kept for last_error(). Neither a
  // later success nor a transport error clears it.
  boost::system::error_code fail(const Error& e) {
    error_ = e;
    return make_error_code(e.kind());
  }

  awaitable_ec flush() {
    Bytes out = client_->take_output();
    wbuf_.insert(wbuf_.end(), out.begin(), out.end());
    // One writer at a time; a read that must answer (a key update, an alert) queues behind it.
    if (writing_) co_return boost::system::error_code{};
    // The early return above reports success for bytes that are merely queued; the coroutine
    // already in this loop sends them and sees any transport error.
    writing_ = true;
    boost::system::error_code ec;
    while (!wbuf_.empty() && !ec) {
      // Moving the bytes out keeps chunk stable during the await, while another flush() may append
      // to wbuf_ and reallocate it. The loop then picks up what was added.
      Bytes chunk = std::exchange(wbuf_, {});
      auto [e, n] = co_await boost::asio::async_write(next_, boost::asio::buffer(chunk),
                                                      boost::asio::as_tuple(boost::asio::use_awaitable));
      ec = e;
      (void)n;
    }
    // When the loop ends without an error, nothing suspends between its last look at wbuf_ and
    // this reset, so no bytes are queued behind a writer that has finished.
    writing_ = false;
    co_return ec;
  }

  // Reads once from the transport and feeds the client; eof becomes the client's verdict.
  awaitable_ec pull() {
    uint8_t buf[16 * 1024 + 512];
    auto [ec, n] = co_await next_.async_read_some(boost::asio::buffer(buf),
                                                  boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof) {
      auto r = client_->feed_eof();
      co_await flush();
      co_return r ? boost::asio::error::eof : fail(r.error());
    }
    if (ec) co_return ec;
    auto r = client_->feed(ByteView(buf, n));
    // Flushed before r is examined, so that output queued by a failing feed(), such as an alert,
    // still goes out. The client's error then outranks a write error.
    const auto wec = co_await flush();
    if (!r) co_return fail(r.error());
    co_return wec;
  }

  awaitable_ec handshake() {
    if (auto ec = co_await flush()) co_return ec;
    while (!client_->handshake_complete()) {
      // An end of stream that the client accepts is still a failure before the handshake
      // completes, hence the change to ErrorKind::Eof.
      if (auto ec = co_await pull())
        co_return ec == boost::asio::error::eof ? fail(Error(ErrorKind::Eof)) : ec;
    }
    co_return boost::system::error_code{};
  }

  template <class MutableBuffers>
  boost::asio::awaitable<std::tuple<boost::system::error_code, size_t>> read_some(MutableBuffers buffers) {
    for (;;) {
      // With 10 bytes pending and a 4-byte buffer, successive reads return 4, 4 and 2 bytes; at
      // pos_ 10 the next read asks the client again.
      if (pending_.size() > pos_) {
        const size_t n = boost::asio::buffer_copy(
            buffers, boost::asio::buffer(pending_.data() + pos_, pending_.size() - pos_));
        pos_ += n;
        co_return std::make_tuple(boost::system::error_code{}, n);
      }
      client_->take_plaintext(pending_);
      // Relies on take_plaintext() leaving just new bytes in pending_; the old ones have all been
      // handed out by now.
      pos_ = 0;
      if (!pending_.empty()) continue;
      // Tested after the plaintext, so data that arrived ahead of the peer's close is delivered
      // before eof.
      if (client_->peer_closed())
        co_return std::make_tuple(boost::asio::error::make_error_code(boost::asio::error::eof), size_t{0});
      if (auto ec = co_await pull()) co_return std::make_tuple(ec, size_t{0});
    }
  }

  template <class ConstBuffers>
  boost::asio::awaitable<std::tuple<boost::system::error_code, size_t>> write_some(ConstBuffers buffers) {
    size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      auto r = client_->write(ByteView(static_cast<const uint8_t*>(b.data()), b.size()));
      if (!r) co_return std::make_tuple(fail(r.error()), total);
      total += b.size();
    }
    const auto ec = co_await flush();
    // Counts plaintext, not record bytes: buffers of 5 and 7 bytes report 12, or 0 if the
    // transport failed.
    co_return std::make_tuple(ec, ec ? size_t{0} : total);
  }

  NextLayer next_;
  std::unique_ptr<Client> client_;
  std::optional<Error> error_;
  Bytes wbuf_, pending_;
  size_t pos_ = 0;
  bool writing_ = false;
};

}  // namespace tls
