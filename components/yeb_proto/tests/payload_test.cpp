// JSON and MessagePack frames decode to the same message as the protocol-buffer frame. The
// fixtures were made with python's protobuf json_format and msgpack (fixtures/make_payloads.py).

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_util.h"
#include "yeb_proto/frame.h"

namespace yeb_proto {
namespace {

using google::protobuf::util::MessageDifferencer;
using testing::bytes_of;
using testing::new_message;
using testing::unhex;

base::Result<void, YebMessageDecodeError> decode(YebMessageType type,
                                                 const std::vector<std::uint8_t>& payload,
                                                 google::protobuf::Message& out) {
  return decode_payload(type, payload, out);
}

// The binary form is decoded first and serves as the reference for the other two, so the test
// shows that the three agree, not that a given value is right.
TEST(Payload, JsonAndMessagePackFixturesDecodeLikeTheBinaryForm) {
  std::ifstream in(std::string(TORVO_SOURCE_DIR) + "/components/yeb_proto/tests/fixtures/payloads.json");
  ASSERT_TRUE(in.good());
  auto fixtures = nlohmann::json::parse(in);
  // An empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(fixtures.empty());
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f["name"].get<std::string>());
    const std::string type = f["type"];
    auto expected = new_message(type);
    ASSERT_TRUE(
        decode(YebMessageType::Protobuf, unhex(f["binary"].get<std::string>()), *expected).has_value());

    // A fresh message for each form, so nothing from one decode can hide a gap in another.
    auto from_json = new_message(type);
    auto rj = decode(YebMessageType::Json, bytes_of(f["json"].get<std::string>()), *from_json);
    ASSERT_TRUE(rj.has_value()) << rj.error().display();
    // Equals compares field by field and, for fields that track presence, tells one set to its
    // default from one left unset.
    EXPECT_TRUE(MessageDifferencer::Equals(*expected, *from_json)) << from_json->ShortDebugString();

    auto from_mpak = new_message(type);
    auto rm = decode(YebMessageType::MessagePack, unhex(f["msgpack"].get<std::string>()), *from_mpak);
    ASSERT_TRUE(rm.has_value()) << rm.error().display();
    EXPECT_TRUE(MessageDifferencer::Equals(*expected, *from_mpak)) << from_mpak->ShortDebugString();
  }
}

// The JSON form is stricter than the binary one in two ways: an unknown key is an error instead of
// being dropped, and two members of a oneof are refused where the wire lets the later one win.
TEST(Payload, JsonReadingRules) {
  struct Case {
    std::string json;
    bool ok;
    std::string shows;  // ShortDebugString on success, a piece of the error text otherwise
  };
  // With the outer object, "hook" and "event" this makes 129 levels.
  std::string deep_129 = std::string(126, '[') + std::string(126, ']');
  // Field names are taken in either spelling, text after the first complete value is ignored, null
  // leaves a member unset and an enum number without a name is kept. In the cut-off row the second
  // line is two spaces, ten characters of key and colon, and one space, hence column 13.
  const std::vector<Case> cases = {
      {R"({"command": {"no_response": true}})", true, "command { no_response: true }"},
      {R"({"command": {"noResponse": true}} trailing {)", true, "command { no_response: true }"},
      {R"({"command": {"id": "-5", "dumpState": {"type": 2}}})", true,
       "command { id: -5 dump_state { type: TYPE_DUMP_STATE_PLATFORM } }"},
      {R"({"command": {"openUiElement": {"element": 9}}})", true,
       "command { open_ui_element { element: 9 } }"},
      {R"({"command": null})", true, ""},
      {R"({"command": {"noResponse": true, "colour": 1}})", false, "colour"},
      {R"({"command": {"quit": {}, "logout": {}}})", false, "oneof"},
      {R"([1, 2])", false, ""},
      {R"("text")", false, ""},
      {"", false, "at line 1 column 0"},
      {"{\n  \"command\": ", false, "at line 2 column 13"},
      {R"({"hook": {"event": {"apps": )" + deep_129 + "}}}", false, "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    local::LocalMessage m;
    auto r = decode(YebMessageType::Json, bytes_of(c.json), m);
    // Prints the side that was not expected: the message after an unwanted success, the error
    // after an unwanted failure.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? m.ShortDebugString() : r.error().display());
    if (c.ok) {
      EXPECT_EQ(m.ShortDebugString(), c.shows);
    } else {
      EXPECT_NE(r.error().get<YebMessageDecodeError::JsonDecode>(), nullptr) << r.error().display();
      // An empty piece is found in any text, so the rows that give none check only that decoding
      // fails, and with a JSON error.
      EXPECT_NE(r.error().display().find(c.shows), std::string::npos) << r.error().display();
    }
  }
}

// The counterpart of the 129-level row above. Three objects and 125 lists make 128, so the two
// tests fix the limit from both sides.
TEST(Payload, NestingAtTheJsonLimitIsRead) {
  // 128 levels counting the outermost object; the mapping reads nested lists as one flat list.
  std::string json =
      R"({"hook": {"event": {"apps": )" + std::string(125, '[') + "\"a\"" + std::string(125, ']') + "}}}";
  local::LocalMessage m;
  auto r = decode(YebMessageType::Json, bytes_of(json), m);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(m.ShortDebugString(), "hook { event { apps: \"a\" } }");
}

// Depth 2 gives 91 91 c0: each array holds the next one, and the nil closes the chain.
std::vector<std::uint8_t> mp_nested_arrays(std::size_t depth) {
  std::vector<std::uint8_t> out(depth, 0x91);  // fixarray of one element
  out.push_back(0xC0);                         // nil
  return out;
}

TEST(Payload, MessagePackReadingRules) {
  // {"command": {"noResponse": true}} followed by junk that is never read
  auto ok = unhex("81 a7 63 6f 6d 6d 61 6e 64 81 aa 6e 6f 52 65 73 70 6f 6e 73 65 c3 ff ff");
  local::LocalMessage m;
  // The map ends after c3, the value true, and the two ff bytes behind it must not turn the result
  // into an error.
  ASSERT_TRUE(decode(YebMessageType::MessagePack, ok, m).has_value());
  EXPECT_EQ(m.ShortDebugString(), "command { no_response: true }");

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  // {"hook": <1024 more levels>} : the map itself is level 1
  auto too_deep = unhex("81 a4 68 6f 6f 6b");
  // With the map as level 1, these 1024 arrays reach level 1025.
  auto arrays = mp_nested_arrays(1024);
  too_deep.insert(too_deep.end(), arrays.begin(), arrays.end());
  // In the truncated row a7 announces a string of 7 bytes and only 3 follow. In the row after the
  // next, the key 01 is an integer, which cannot name a field.
  const std::vector<Case> cases = {
      {"empty", {}, "unexpected end of input"},
      {"truncated", unhex("81 a7 63 6f 6d"), "invalid or truncated MessagePack value"},
      {"unknown key", unhex("81 a3 66 6f 6f c0"), "foo"},
      {"key not a string", unhex("81 01 c0"), "map key is not a string"},
      {"too deep", too_deep, "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    local::LocalMessage out;
    auto r = decode(YebMessageType::MessagePack, c.bytes, out);
    ASSERT_FALSE(r.has_value());
    // Every row must fail with the MessagePack kind of error, even the unknown key, which is
    // well-formed MessagePack.
    EXPECT_NE(r.error().get<YebMessageDecodeError::MessagePackDecode>(), nullptr) << r.error().display();
    EXPECT_NE(r.error().display().find(c.text), std::string::npos) << r.error().display();
  }
}

// Goes the whole way from an encoded frame through parse to a typed message, with the decoder
// chosen by the type the frame carries.
TEST(Payload, TypedDecodeOfParsedFrames) {
  auto frame = YebMessage::encode(YebMessageType::Json, Bytes(bytes_of(R"({"pong": {}})")));
  ASSERT_TRUE(frame.has_value());
  Cursor cur{frame->span()};
  auto parsed = YebMessage::parse(cur);
  ASSERT_TRUE(parsed.has_value());
  auto hostbound = parsed->second.decode<remote::Hostbound>();
  ASSERT_TRUE(hostbound.has_value());
  EXPECT_TRUE(hostbound->has_pong());

  // An empty payload is an empty message only in protocol-buffer form.
  for (auto type : {YebMessageType::Json, YebMessageType::MessagePack}) {
    // Zero bytes hold no JSON or MessagePack value at all, whereas in the binary form they are a
    // message with every field unset.
    EXPECT_FALSE(YebMessage(Bytes(), type).decode<local::LocalMessage>().has_value());
  }
  auto empty = YebMessage(Bytes(), YebMessageType::Protobuf).decode<local::LocalMessage>();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->type_case(), local::LocalMessage::TYPE_NOT_SET);

  // A protocol-buffer payload that breaks the rules fails with the path to the field.
  auto bad =
      YebMessage(Bytes(unhex("1a 03 90 07 01")), YebMessageType::Protobuf).decode<local::LocalMessage>();
  // Bytes 1a 03 open hook with 3 bytes; 90 07 is 912, which is field 114 with wire type 0, where
  // Hook declares a message. Hook.hook is recorded first, then LocalMessage.type on the way out.
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(
      bad.error().display(),
      "failed to decode Protobuf message: Hook.hook: LocalMessage.type: invalid wire type: Varint (expected "
      "LengthDelimited)");
}

// Passing a type that the pool does not hold ends the process instead of returning an error, so
// the call runs in a death test's child process.
TEST(PayloadDeathTest, AMessageOutsideTheSchemaIsAnInternalFault) {
  // A message from the protobuf library itself: it has a descriptor, but not one from this schema.
  google::protobuf::FileDescriptorProto outside;
  EXPECT_DEATH((void)decode_payload(YebMessageType::Json, bytes_of("{}"), outside),
               "descriptor for message type `google.protobuf.FileDescriptorProto` not found");
}

}  // namespace
}  // namespace yeb_proto
