// Frames cut from arbitrary bytes and decoded as each message a socket or a page hands us. Every
// message that decodes must encode and decode again to the same bytes, and print.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "yeb_proto/frame.h"
#include "yeb_proto/messages.h"
#include "yeb_proto/text_form.h"
#include "yeb_proto/wire.h"

namespace {

// Reads the input first as consecutive frames and then as one bare payload, trying three message
// types on each. Whatever decodes goes to round_trip, which compares deterministic encodings with
// each other and not with the input, since protobuf allows several encodings of one message. The
// inner scope matters: the coded stream gives back unused buffer space when destroyed, so the
// string has its final length only after that.
std::string deterministic(const google::protobuf::Message& m) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream s(&out);
    google::protobuf::io::CodedOutputStream c(&s);
    c.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&c);
  }
  return out;
}

template <class T>
void round_trip(const T& msg) {
  std::string first = deterministic(msg);
  auto again = yeb_proto::decode_protobuf<T>(
      std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
  if (!again) std::abort();
  if (deterministic(*again) != first) std::abort();
  (void)yeb_proto::text_form(msg);
  auto frame = yeb_proto::encode_yeb_protobuf(msg);
  if (!frame || frame->size() != first.size() + yeb_proto::FRAME_HEADER_LEN) std::abort();
}

template <class T>
void decode_frame(const yeb_proto::YebMessage& frame) {
  if (auto m = frame.decode<T>()) round_trip(*m);
}

template <class T>
void decode_raw(std::span<const std::uint8_t> bytes) {
  if (auto m = yeb_proto::decode_protobuf<T>(bytes)) round_trip(*m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  yeb_proto::Cursor cursor{bytes};
  for (;;) {
    std::size_t start = cursor.pos;
    auto parsed = yeb_proto::YebMessage::parse(cursor);
    if (!parsed) break;
    // The reported length must match how far the cursor moved: a frame starting at 10 with length
    // 30 has to leave it at 40.
    if (cursor.pos != start + parsed->first || cursor.pos > size) std::abort();
    decode_frame<local::LocalMessage>(parsed->second);
    decode_frame<remote::Hostbound>(parsed->second);
    decode_frame<yeb::ClientOriginatedMessage>(parsed->second);
  }
  // The whole input again without framing, so message decoding is reached even when no valid
  // header is present.
  decode_raw<local::LocalMessage>(bytes);
  decode_raw<remote::Hostbound>(bytes);
  decode_raw<yeb::ClientOriginatedMessage>(bytes);
  return 0;
}
