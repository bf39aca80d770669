/*
 * Splits received bytes into frames within one vector. A reader calls next_in_place until it asks
 * for more, takes room from free_space, reads into it, commits the count and parses again. No
 * other change may come between free_space and commit.
 */
#include "yeb_ipc/framed.h"

#include <algorithm>
#include <cstring>

namespace yeb_ipc {

RecvBuffer::Step RecvBuffer::next(std::uint64_t max_payload) {
  auto step = next_in_place(max_payload);
  if (auto* frame = std::get_if<yeb_proto::FrameView>(&step))
    return Frame{yeb_proto::YebMessage(yeb_proto::Bytes(frame->payload), frame->type)};
  if (auto* more = std::get_if<NeedMore>(&step)) return *more;
  return std::get<yeb_proto::YebMessageParseError>(std::move(step));
}

RecvBuffer::StepInPlace RecvBuffer::next_in_place(std::uint64_t max_payload) {
  yeb_proto::Cursor cursor{pending(), 0};
  auto parsed = yeb_proto::YebMessage::parse_in_place(cursor, max_payload);
  if (parsed) {
    // Only the offsets move: the payload's bytes stay until the buffer next takes bytes in.
    start_ += parsed->length;
    // An emptied buffer starts again at offset 0, which makes the whole vector free without moving
    // bytes.
    if (start_ == end_) start_ = end_ = 0;
    return *parsed;
  }
  // start_ stays put, so the next call parses the same frame again from its first byte.
  if (parsed.error().get<yeb_proto::YebMessageParseError::Incomplete>()) return NeedMore{};
  start_ += std::min(cursor.pos, len());
  if (start_ == end_) start_ = end_ = 0;
  return std::move(parsed).error();
}

std::span<std::uint8_t> RecvBuffer::free_space() {
  // Pending bytes slide to the front first, and the vector grows only if that freed nothing: from
  // 0 to 64, then 128, then 256.
  if (end_ == buf_.size()) {
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, len());
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(std::max<std::size_t>(buf_.size() * 2, buf_.size() + 64));
  }
  return {buf_.data() + end_, buf_.size() - end_};
}

void RecvBuffer::commit(std::size_t n) { end_ = std::min(end_ + n, buf_.size()); }

namespace detail {

void log_encode_failure(const yeb_proto::YebMessageEncodeError& e) {
  BASE_ERROR(SEND_TARGET, "Failed to encode message", base::log::disp("err", e));
}

void log_sent(const google::protobuf::Message& msg) {
  BASE_TRACE(SEND_TARGET, "Sent message", base::log::dbg("message", yeb_proto::Text{msg}));
}

}  // namespace detail
}  // namespace yeb_ipc
