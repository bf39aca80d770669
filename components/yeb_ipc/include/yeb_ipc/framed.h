#pragma once
// Whole messages over a byte stream, one frame each. send_message writes one "yeb-pbuf" frame;
// recv_message returns the next frame's message through a BufferedReader, which keeps the bytes
// received and not yet consumed. Abandoning a recv_message (a race against a stop signal or a
// deadline) loses nothing: bytes already read stay in the buffer for the next call.

#include <google/protobuf/message.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "base/cancellation.h"
#include "base/log.h"
#include "base/result.h"
#include "yeb_ipc/error.h"
#include "yeb_proto/frame.h"
#include "yeb_proto/text_form.h"

namespace yeb_ipc {

// The receive buffer of a connection: bytes received and not yet consumed, front first. Consumed
// bytes are dropped by moving a start offset; the space is reclaimed when the buffer next grows.
class RecvBuffer {
 public:
  struct Frame {
    yeb_proto::YebMessage message;
  };
  struct NeedMore {};
  using Step = std::variant<Frame, NeedMore, yeb_proto::YebMessageParseError>;

  // Parses from the front: a whole frame (its bytes are dropped), a request for more bytes, or a
  // parse error (the bytes the parser consumed before giving up are dropped).
  Step next(std::uint64_t max_payload = yeb_proto::MAX_PAYLOAD_LEN);
  // As `next`, the frame's payload left in the buffer: valid until the buffer is next changed
  // (next, next_in_place, free_space or commit).
  using StepInPlace = std::variant<yeb_proto::FrameView, NeedMore, yeb_proto::YebMessageParseError>;
  StepInPlace next_in_place(std::uint64_t max_payload = yeb_proto::MAX_PAYLOAD_LEN);
  // Free room for one read, grown by at least 64 bytes when there is none.
  std::span<std::uint8_t> free_space();
  // Marks `n` bytes of the free room as received.
  void commit(std::size_t n);

  std::size_t len() const { return end_ - start_; }
  bool empty() const { return len() == 0; }
  std::span<const std::uint8_t> pending() const { return {buf_.data() + start_, len()}; }

 private:
  std::vector<std::uint8_t> buf_;  // sized to its capacity; [start_, end_) holds the bytes
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

template <class Stream>
class BufferedReader {
 public:
  explicit BufferedReader(Stream stream) : stream_(std::move(stream)) {}
  BufferedReader(BufferedReader&&) noexcept = default;
  BufferedReader& operator=(BufferedReader&&) noexcept = default;

  Stream& stream() { return stream_; }
  RecvBuffer& buffer() { return buf_; }

 private:
  Stream stream_;
  RecvBuffer buf_;
};

inline constexpr const char* SEND_TARGET = "yeb_ipc::send_message";

namespace detail {
void log_encode_failure(const yeb_proto::YebMessageEncodeError& e);
void log_sent(const google::protobuf::Message& msg);
}  // namespace detail

template <class T>
concept WriteStream = requires(T& s, boost::asio::const_buffer b) {
  s.async_write_some(b, boost::asio::as_tuple(boost::asio::use_awaitable));
};

// Writes `msg` as one "yeb-pbuf" frame. There is no time-out; a send abandoned half-way leaves the
// bytes already written on the stream.
template <WriteStream Stream, std::derived_from<google::protobuf::Message> M>
base::Task<base::Result<void, SendError>> send_message(Stream& stream, M msg) {
  auto frame = yeb_proto::encode_yeb_protobuf(msg);
  if (!frame) {
    detail::log_encode_failure(frame.error());
    co_return base::err(SendError::Encode{std::move(frame).error()});
  }
  std::span<const std::uint8_t> rest = frame->span();
  while (!rest.empty()) {
    auto [ec, n] = co_await stream.async_write_some(boost::asio::buffer(rest.data(), rest.size()),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable));
    base::rethrow_if_cancelled(ec);
    if (ec) co_return base::err(SendError::Io{io_error_from(ec)});
    if (n == 0) co_return base::err(SendError::Io{IoError(IoErrorKind::WriteZero)});
    rest = rest.subspan(n);
  }
  detail::log_sent(msg);
  co_return base::Result<void, SendError>();
}

// Writing through a BufferedReader goes straight to its stream.
template <class Stream, std::derived_from<google::protobuf::Message> M>
base::Task<base::Result<void, SendError>> send_message(BufferedReader<Stream>& reader, M msg) {
  co_return co_await send_message(reader.stream(), std::move(msg));
}

// The next message, decoded as M; nothing when the peer ended the stream between frames.
template <std::derived_from<google::protobuf::Message> M, class Stream>
base::Task<base::Result<std::optional<M>, RecvError>> recv_message(BufferedReader<Stream>& reader) {
  using Out = base::Result<std::optional<M>, RecvError>;
  auto& buf = reader.buffer();
  for (;;) {
    auto step = buf.next_in_place();
    if (auto* frame = std::get_if<yeb_proto::FrameView>(&step)) {
      // Decoded straight from the receive buffer, before anything can change it.
      M out;
      if (auto r = yeb_proto::decode_payload(frame->type, frame->payload, out); !r)
        co_return base::err(RecvError::Decode{std::move(r).error()});
      co_return Out(std::in_place, std::move(out));
    }
    if (auto* e = std::get_if<yeb_proto::YebMessageParseError>(&step)) {
      co_return base::err(RecvError::Parse{std::move(*e)});
    }
    auto room = buf.free_space();
    auto [ec, n] = co_await reader.stream().async_read_some(
        boost::asio::buffer(room.data(), room.size()), boost::asio::as_tuple(boost::asio::use_awaitable));
    // What was read counts before anything else can happen to this task.
    buf.commit(n);
    if (ec == boost::asio::error::eof) {
      if (buf.empty()) co_return Out(std::in_place, std::nullopt);
      co_return base::err(RecvError::Io{IoError(IoErrorKind::UnexpectedEof)});
    }
    base::rethrow_if_cancelled(ec);
    if (ec) co_return base::err(RecvError::Io{io_error_from(ec)});
  }
}

}  // namespace yeb_ipc
