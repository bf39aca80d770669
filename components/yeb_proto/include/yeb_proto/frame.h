#pragma once
// The frame that carries one message on a socket: 0x1B 0x40, an 8-byte kind tag, the payload
// length as a big-endian u64 and the payload. Parsing works on a caller's growing buffer through a
// cursor; decoding turns the payload into a typed message.

#include <google/protobuf/message.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "yeb_proto/error.h"

namespace yeb_proto {

enum class YebMessageType : std::uint8_t { Protobuf = 0, Json = 1, MessagePack = 2 };
// "yeb-pbuf", "yeb-json" or "yeb-mpak".
std::string_view kind_tag(YebMessageType t);
void debug_fmt(base::Formatter& f, YebMessageType t);

inline constexpr std::size_t FRAME_HEADER_LEN = 18;
// Larger announced payloads are refused before anything is allocated for them.
inline constexpr std::uint64_t MAX_PAYLOAD_LEN = 16ull * 1024 * 1024;

// An immutable, shared byte buffer: copies share the bytes.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::vector<std::uint8_t> v)
      : p_(std::make_shared<const std::vector<std::uint8_t>>(std::move(v))) {}
  explicit Bytes(std::span<const std::uint8_t> s) : Bytes(std::vector<std::uint8_t>(s.begin(), s.end())) {}

  const std::uint8_t* data() const { return p_ ? p_->data() : nullptr; }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }

  friend bool operator==(const Bytes& a, const Bytes& b) { return std::ranges::equal(a.span(), b.span()); }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> p_;
};

// A read position over a contiguous byte span that the caller owns.
struct Cursor {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;

  std::size_t remaining() const { return pos < data.size() ? data.size() - pos : 0; }
};

// Decodes a payload into `out` by its kind. Protocol-buffer payloads go straight to the typed
// decoder; JSON and MessagePack ones through the descriptor pool.
[[nodiscard]] base::Result<void, YebMessageDecodeError> decode_payload(YebMessageType type,
                                                                       std::span<const std::uint8_t> payload,
                                                                       google::protobuf::Message& out);

// One whole frame recognised in a caller's buffer, its payload left where it is.
struct FrameView {
  std::size_t length;  // header and payload
  YebMessageType type;
  std::span<const std::uint8_t> payload;
};

class YebMessage {
 public:
  YebMessage(Bytes payload, YebMessageType type) : payload_(std::move(payload)), type_(type) {}

  const Bytes& payload() const { return payload_; }
  YebMessageType message_type() const { return type_; }

  // Recognises one frame at the cursor. On success returns (frame length, frame) with the cursor
  // after the frame. On failure the cursor has moved by 0 (incomplete header), 10 (bad header or
  // kind, incomplete length) or 18 (incomplete or oversized payload). The buffer is never changed
  // and nothing is allocated until the whole payload is there, so a caller keeps its buffer,
  // appends what arrives and parses again from the frame's start after `Incomplete`.
  [[nodiscard]] static base::Result<std::pair<std::size_t, YebMessage>, YebMessageParseError> parse(
      Cursor& cursor, std::uint64_t max_payload = MAX_PAYLOAD_LEN);
  // As `parse`, without copying the payload: the view points into the cursor's bytes.
  [[nodiscard]] static base::Result<FrameView, YebMessageParseError> parse_in_place(
      Cursor& cursor, std::uint64_t max_payload = MAX_PAYLOAD_LEN);

  // The whole frame for `payload` in a new buffer.
  [[nodiscard]] static base::Result<Bytes, YebMessageEncodeError> encode(YebMessageType type, Bytes payload);
  // Appends this frame after whatever `buf` already holds, growing it at most once.
  [[nodiscard]] static base::Result<void, YebMessageEncodeError> encode_buf(const YebMessage& msg,
                                                                            std::vector<std::uint8_t>& buf);

  template <std::derived_from<google::protobuf::Message> T>
  [[nodiscard]] base::Result<T, YebMessageDecodeError> decode() const {
    T out;
    if (auto r = decode_payload(type_, payload_.span(), out); !r) return base::err(std::move(r).error());
    return out;
  }

  void debug_fmt(base::Formatter& f) const;

 private:
  Bytes payload_;
  YebMessageType type_;
};

// The complete "yeb-pbuf" frame of `msg`: one allocation of exactly the frame's size.
[[nodiscard]] base::Result<Bytes, YebMessageEncodeError> encode_yeb_protobuf(
    const google::protobuf::MessageLite& msg);

}  // namespace yeb_proto
