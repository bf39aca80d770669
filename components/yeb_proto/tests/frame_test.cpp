// Cutting frames out of a byte stream and writing them.

#include "yeb_proto/frame.h"

#include "test_util.h"

namespace yeb_proto {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::unhex;

// Builds a frame by hand, apart from the encoder under test. The length is a parameter of its own,
// so a test can announce more than it supplies. Magic, tag and length take 2 + 8 + 8 = 18 bytes
// when the tag has eight.
std::vector<std::uint8_t> frame_bytes(std::string_view tag, std::uint64_t len, std::string_view payload) {
  std::vector<std::uint8_t> out = {0x1B, 0x40};
  out.insert(out.end(), tag.begin(), tag.end());
  // Highest byte first: 256 comes out as six zero bytes, then 01 00.
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Works on its own copy, so the caller's frame stays whole for further cuts. A size above the
// length would pad with zeros instead of cutting.
std::vector<std::uint8_t> prefix(std::vector<std::uint8_t> v, std::size_t n) {
  v.resize(n);
  return v;
}

// The cursor stops after the last part that was read whole: 0 without a full header, 10 after
// magic and tag, 18 after the length.
TEST(FrameParse, IncompleteAndInvalidFramesReportThePartAndWhereTheCursorStands) {
  // 23 bytes in all. Cut to 4 it lacks 6 of the 10 header bytes, cut to 17 it lacks 1 length byte,
  // and cut to 21 it lacks 2 of the 5 payload bytes.
  const auto pbuf5 = frame_bytes("yeb-pbuf", 5, "abcde");
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string text;
    // Rows for other errors carry 0 here, which is not compared.
    std::uint64_t missing;  // for Incomplete
    // It can lie inside the failed frame, so a caller who tries again with more bytes must return
    // to the frame's start.
    std::size_t pos;
  };
  // The nine-byte row has a wrong first byte and is still only incomplete: the magic is judged
  // once ten bytes are there. The rows above the cap supply little or no payload, yet fail for
  // size instead of asking for the rest.
  const std::vector<Case> cases = {
      {"empty", {}, "incomplete message, missing Header", 10, 0},
      {"nine bytes, wrong first byte", unhex("00 01 02 03 04 05 06 07 08"),
       "incomplete message, missing Header", 1, 0},
      {"four bytes", prefix(pbuf5, 4), "incomplete message, missing Header", 6, 0},
      {"ten bytes, wrong magic", bytes_of("\x1a\x40yeb-pbuf"),
       "invalid message header 1a40 (raw type 7965622d70627566)", 0, 10},
      {"tag in capitals", bytes_of("\x1b\x40YEB-PBUF"), "invalid message type", 0, 10},
      {"seven length bytes", prefix(pbuf5, 17), "incomplete message, missing BodySize", 1, 10},
      {"header only", prefix(pbuf5, 10), "incomplete message, missing BodySize", 8, 10},
      {"five announced, three present", prefix(pbuf5, 21), "incomplete message, missing Body", 2, 18},
      {"announced beyond the cap", frame_bytes("yeb-json", MAX_PAYLOAD_LEN + 1, ""),
       "message payload of 16777217 bytes exceeds the maximum of 16777216 bytes", 0, 18},
      {"announced 2^64 - 1", frame_bytes("yeb-mpak", ~0ull, "x"),
       "message payload of 18446744073709551615 bytes exceeds the maximum of 16777216 bytes", 0, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cursor cur{c.bytes};
    auto r = YebMessage::parse(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(cur.pos, c.pos);
    // Null for the other kinds of error, whose text and position have been compared already.
    if (auto* inc = r.error().get<YebMessageParseError::Incomplete>()) {
      EXPECT_EQ(inc->missing, c.missing);
    }
  }
}

// Each parse must consume its own frame and no more, or the next would start at the wrong byte.
TEST(FrameParse, CompleteFramesBackToBack) {
  auto stream = frame_bytes("yeb-pbuf", 0, "");
  auto second = frame_bytes("yeb-json", 2, "{}");
  stream.insert(stream.end(), second.begin(), second.end());
  stream.push_back(0x1B);  // the start of a third frame

  Cursor cur{stream};
  auto first = YebMessage::parse(cur);
  ASSERT_TRUE(first.has_value());
  // The first of the pair is the number of bytes this frame took, not a position: the second frame
  // gives 20 while the cursor reaches 18 + 20 = 38.
  EXPECT_EQ(first->first, 18u);
  EXPECT_EQ(cur.pos, 18u);
  EXPECT_EQ(first->second.message_type(), YebMessageType::Protobuf);
  EXPECT_TRUE(first->second.payload().empty());

  auto next = YebMessage::parse(cur);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->first, 20u);
  EXPECT_EQ(cur.pos, 38u);
  EXPECT_EQ(next->second.message_type(), YebMessageType::Json);
  EXPECT_EQ(next->second.payload().view(), "{}");

  auto rest = YebMessage::parse(cur);
  ASSERT_FALSE(rest.has_value());
  // The lone byte 1B is not consumed, so it is still there to be completed.
  EXPECT_EQ(cur.pos, 38u);
}

TEST(FrameEncode, HeaderLengthAndPlacement) {
  auto empty = YebMessage::encode(YebMessageType::Protobuf, Bytes());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(hex(empty->view()), "1b 40 79 65 62 2d 70 62 75 66 00 00 00 00 00 00 00 00");

  auto two = YebMessage::encode(YebMessageType::Protobuf, Bytes(unhex("08 01")));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(hex(two->view()), "1b 40 79 65 62 2d 70 62 75 66 00 00 00 00 00 00 00 02 08 01");

  // 256 is the smallest length that needs a second byte, so it shows the byte order across bytes.
  auto big = YebMessage::encode(YebMessageType::Json, Bytes(std::vector<std::uint8_t>(256, 'x')));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->view().substr(2, 8), "yeb-json");
  EXPECT_EQ(hex(big->view().substr(10, 8)), "00 00 00 00 00 00 01 00");

  // Bytes already in the buffer must survive, as encode_buf appends the frame after them.
  std::vector<std::uint8_t> buf = {1, 2, 3, 4, 5};
  ASSERT_TRUE(
      YebMessage::encode_buf(YebMessage(Bytes(unhex("c0")), YebMessageType::MessagePack), buf).has_value());
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size())),
            "01 02 03 04 05 1b 40 79 65 62 2d 6d 70 61 6b 00 00 00 00 00 00 00 01 c0");

  // What the writer produces, the parser takes back.
  Cursor cur{two->span()};
  auto parsed = YebMessage::parse(cur);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(hex(parsed->second.payload().view()), "08 01");
}

// A message with no field set serialises to nothing, so its frame is the bare 18-byte header.
TEST(FrameEncode, ProtobufFrameOfAnEmptyMessage) {
  auto frame = encode_yeb_protobuf(local::LocalMessage());
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(hex(frame->view()), "1b 40 79 65 62 2d 70 62 75 66 00 00 00 00 00 00 00 00");
}

TEST(CodecErrors, DisplayTexts) {
  EXPECT_EQ(YebMessageParseError(YebMessageParseError::TryFromIntError{}).display(),
            "failed to convert int: out of range integral type conversion attempted");
  // The same cause as above, but the encoder's text has no "failed to convert int" in front.
  EXPECT_EQ(YebMessageEncodeError(YebMessageEncodeError::TryFromIntError{}).display(),
            "out of range integral type conversion attempted");
  // The wording of system errors differs between platforms, so the expected text is asked from the
  // library.
  EXPECT_EQ(YebMessageParseError(
                YebMessageParseError::Io{base::IoError(std::make_error_code(std::errc::broken_pipe))})
                .display(),
            std::make_error_code(std::errc::broken_pipe).message());
  EXPECT_EQ(YebMessageDecodeError(YebMessageDecodeError::InvalidName{"x.Y"}).display(),
            "name is not a valid protobuf: x.Y");
  EXPECT_EQ(
      YebMessageDecodeError(YebMessageDecodeError::JsonDecode{JsonError("expected value", 2, 7)}).display(),
      "expected value at line 2 column 7");
  // Without a line and column the text gets no "at line" ending.
  EXPECT_EQ(
      YebMessageDecodeError(YebMessageDecodeError::JsonDecode{JsonError("Cannot find field.")}).display(),
      "Cannot find field.");
  // The path is given innermost first, the order in which the decoder pushes it.
  ProtobufDecodeError pe("invalid varint", {{"Inner", "a"}, {"Outer", "b"}});
  EXPECT_EQ(YebMessageDecodeError(YebMessageDecodeError::ProtobufDecode{pe}).display(),
            "failed to decode Protobuf message: Inner.a: Outer.b: invalid varint");
  // The debug form names the error's kind and its values, unlike the sentence that display()
  // gives.
  EXPECT_EQ(base::debug(YebMessageParseError(YebMessageParseError::Incomplete{3, FramePart::BodySize})),
            "Incomplete(3, BodySize)");
}

}  // namespace
}  // namespace yeb_proto
