/*
 * Reads and writes the binary frame around a payload: two magic bytes, an eight-byte kind tag, the
 * payload length as a big-endian 64-bit number, then the payload. Parsing takes these parts in
 * order from a cursor and says which part is short and by how many bytes. parse() builds an owning
 * message type on top of parse_in_place(), which returns a view into the cursor's data. Both
 * encoding paths share write_header(), so their headers agree.
 */
#include "yeb_proto/frame.h"

#include <algorithm>
#include <cstring>

#include "base/hex.h"

namespace yeb_proto {

namespace {
constexpr std::uint8_t MAGIC[2] = {0x1B, 0x40};
// Two magic bytes plus the eight-byte tag; also the offset at which the length starts.
constexpr std::size_t MAGIC_AND_KIND = 10;
constexpr std::size_t LENGTH_BYTES = 8;

// Fills from the last byte backwards, lowest bits first: 0x0102 ends as out[6] = 0x01 and out[7] =
// 0x02, with zeros before them.
void put_u64_be(std::uint8_t* out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

std::uint64_t get_u64_be(const std::uint8_t* p) {
  std::uint64_t v;
  // Copied with memcpy because the length sits at an arbitrary offset in the input and may be
  // unaligned.
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

void write_header(std::uint8_t* out, YebMessageType type, std::uint64_t len) {
  out[0] = MAGIC[0];
  out[1] = MAGIC[1];
  // The fixed copy of 8 relies on every kind_tag() being exactly eight characters; a tag of
  // another length would break the layout.
  std::memcpy(out + 2, kind_tag(type).data(), 8);
  put_u64_be(out + MAGIC_AND_KIND, len);
}
}  // namespace

std::string_view kind_tag(YebMessageType t) {
  switch (t) {
    case YebMessageType::Protobuf:
      return "yeb-pbuf";
    case YebMessageType::Json:
      return "yeb-json";
    case YebMessageType::MessagePack:
      return "yeb-mpak";
  }
  return "yeb-pbuf";
}

void debug_fmt(base::Formatter& f, YebMessageType t) {
  switch (t) {
    case YebMessageType::Protobuf:
      f.write("Protobuf");
      return;
    case YebMessageType::Json:
      f.write("Json");
      return;
    case YebMessageType::MessagePack:
      f.write("MessagePack");
      return;
  }
}

void YebMessage::debug_fmt(base::Formatter& f) const {
  f.debug_struct("YebMessage")
      .field_with("payload", [&](base::Formatter& g) { g.debug_list().entries(payload_.span()).finish(); })
      .field("message_type", type_)
      .finish();
}

base::Result<std::pair<std::size_t, YebMessage>, YebMessageParseError> YebMessage::parse(
    Cursor& cursor, std::uint64_t max_payload) {
  auto frame = parse_in_place(cursor, max_payload);
  if (!frame) return base::err(std::move(frame).error());
  return std::pair<std::size_t, YebMessage>{frame->length, YebMessage(Bytes(frame->payload), frame->type)};
}

// The payload span points into the cursor's data, which must outlive the view. A failure does not
// rewind the cursor: it stays after the parts already taken, so a caller that wants to retry with
// more input has to restore the position itself.
base::Result<FrameView, YebMessageParseError> YebMessage::parse_in_place(Cursor& cursor,
                                                                         std::uint64_t max_payload) {
  std::size_t r = cursor.remaining();
  if (r < MAGIC_AND_KIND) {
    return base::err(YebMessageParseError::Incomplete{MAGIC_AND_KIND - r, FramePart::Header});
  }
  const std::uint8_t* head = cursor.data.data() + cursor.pos;
  cursor.pos += MAGIC_AND_KIND;
  if (head[0] != MAGIC[0] || head[1] != MAGIC[1]) {
    return base::err(YebMessageParseError::InvalidHeader{base::hex::encode(std::span(head, 2)),
                                                         base::hex::encode(std::span(head + 2, 8))});
  }
  YebMessageType type;
  std::string_view kind(reinterpret_cast<const char*>(head + 2), 8);
  if (kind == "yeb-pbuf") {
    type = YebMessageType::Protobuf;
  } else if (kind == "yeb-json") {
    type = YebMessageType::Json;
  } else if (kind == "yeb-mpak") {
    type = YebMessageType::MessagePack;
  } else {
    YebMessageParseError::InvalidMessageType e{};
    std::copy_n(head + 2, 8, e.raw.begin());
    return base::err(std::move(e));
  }

  r = cursor.remaining();
  if (r < LENGTH_BYTES)
    return base::err(YebMessageParseError::Incomplete{LENGTH_BYTES - r, FramePart::BodySize});
  std::uint64_t n = get_u64_be(cursor.data.data() + cursor.pos);
  cursor.pos += LENGTH_BYTES;
  // Checked before looking for the body, so an oversized length is refused at once instead of
  // being reported as incomplete.
  if (n > max_payload) return base::err(YebMessageParseError::PayloadTooLarge{n, max_payload});

  r = cursor.remaining();
  // With n = 100 and 40 bytes left, this reports 60 missing. Past this line n is at most a size_t
  // value, so the narrowing below loses nothing.
  if (r < n) return base::err(YebMessageParseError::Incomplete{n - r, FramePart::Body});
  const std::uint8_t* body = cursor.data.data() + cursor.pos;
  cursor.pos += n;
  return FrameView{static_cast<std::size_t>(n) + FRAME_HEADER_LEN, type, std::span(body, n)};
}

// Appends one frame and keeps what buf already holds, so several frames can be written back to
// back.
base::Result<void, YebMessageEncodeError> YebMessage::encode_buf(const YebMessage& msg,
                                                                 std::vector<std::uint8_t>& buf) {
  std::size_t n = msg.payload_.size();
  std::size_t start = buf.size();
  if (buf.capacity() - start < n + FRAME_HEADER_LEN) buf.reserve(start + n + FRAME_HEADER_LEN);
  // Makes room for the header first; the payload is then inserted right behind it.
  buf.resize(start + FRAME_HEADER_LEN);
  write_header(buf.data() + start, msg.type_, n);
  buf.insert(buf.end(), msg.payload_.data(), msg.payload_.data() + n);
  return {};
}

base::Result<Bytes, YebMessageEncodeError> YebMessage::encode(YebMessageType type, Bytes payload) {
  std::vector<std::uint8_t> buf;
  YebMessage msg(std::move(payload), type);
  BASE_TRY(encode_buf(msg, buf));
  return Bytes(std::move(buf));
}

base::Result<Bytes, YebMessageEncodeError> encode_yeb_protobuf(const google::protobuf::MessageLite& msg) {
  // Also fixes the length field, so the message must not change between this call and the write
  // below.
  std::size_t len = msg.ByteSizeLong();
  std::vector<std::uint8_t> buf(len + FRAME_HEADER_LEN);
  write_header(buf.data(), YebMessageType::Protobuf, len);
  // ByteSizeLong above cached every sub-message's size for this write.
  msg.SerializeWithCachedSizesToArray(buf.data() + FRAME_HEADER_LEN);
  return Bytes(std::move(buf));
}

}  // namespace yeb_proto
