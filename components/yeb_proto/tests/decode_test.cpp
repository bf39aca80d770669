// The decoding rules every typed decoder keeps: merge and replacement of oneof members, undeclared
// fields dropped, strict wire types and varints, the nesting budget, and the error path.

#include "test_util.h"
#include "yeb_proto/wire.h"

namespace yeb_proto {
namespace {

using testing::new_message;
using testing::unhex;

// `count` start-groups of field 2 followed by their end-groups.
std::string nested_groups(int count) {
  // 13 is (2 << 3) | 3 and 14 is (2 << 3) | 4, the start and end tags of field 2. A count of 2
  // gives "13 13 14 14 ".
  std::string s;
  for (int i = 0; i < count; ++i) s += "13 ";
  for (int i = 0; i < count; ++i) s += "14 ";
  return s;
}

// Writes seven bits at a time, lowest first, with the high bit set while more follow. For 200, the
// size of a hundred nested groups, it gives "c8 01 ".
std::string varint_hex(std::size_t v) {
  std::string s;
  // Two hex digits, a space and the terminating zero fill it exactly.
  char buf[4];
  // The test stands at the end so that 0 still gives one byte, "00 ", the length of an empty body.
  do {
    unsigned b = v & 0x7F;
    v >>= 7;
    std::snprintf(buf, sizeof buf, "%02x ", b | (v ? 0x80 : 0));
    s += buf;
  } while (v);
  return s;
}

// check_for_updates_request (138) holding `body`.
std::string in_member(const std::string& body) { return "d2 08 " + varint_hex(unhex(body).size()) + body; }

// One row of a table: decode the bytes as the named type and compare the text that outcome()
// returns.
struct Case {
  std::string type;
  std::string bytes;
  // ShortDebugString of the decoded message, or the decode error's text after "ERR ".
  std::string expected;
};

// Folds success and failure into one string, so a table can mix both. The "ERR " mark keeps an
// error text from passing for a decoded message.
std::string outcome(const Case& c) {
  auto m = new_message(c.type);
  auto bytes = unhex(c.bytes);
  auto r = decode_protobuf_into(bytes, *m);
  // Returns before the message is looked at; what a failure leaves in it is tested separately
  // below.
  if (!r) return "ERR " + r.error().display();
  // Nothing undeclared survives a decode.
  EXPECT_EQ(m->GetReflection()->GetUnknownFields(*m).field_count(), 0);
  return m->ShortDebugString();
}

const std::string COM = "yeb.ClientOriginatedMessage";
// The fixed start of the error text after outcome()'s mark. What follows it in a row is the field
// path, innermost first, and then the reason.
const std::string PFX = "ERR failed to decode Protobuf message: ";

// Covers the outer envelope and single requests. Failures in a key, such as field 0 or wire type
// 6, show no path, while those in a declared field name it, using the oneof's name "submessage"
// for a member.
TEST(Decode, EnvelopeAndRequestRules) {
  // Some rows worked out: 80 80 80 80 10 is 16 << 28 = 4294967296, one more than a key may hold.
  // In 19 00 00 00 the key asks for 8 bytes and 3 are there. In c2 06 04 0a 05 the inner length 5
  // passes the end of its 4-byte parent while the buffer still goes on, hence "delimited length
  // exceeded" and not "buffer underflow".
  const std::vector<Case> cases = {
      {COM, "", ""},
      {COM, "08 05", "id: 5"},
      {COM, "08 05 08 09", "id: 9"},
      {COM, "08 ff ff ff ff ff ff ff ff ff 01", "id: -1"},
      // a later member replaces an earlier one; the same member again merges
      {COM, "82 09 00 92 09 00", "drag_window_request { }"},
      {COM, "8a 08 03 0a 01 6b 8a 08 03 12 01 76", "update_local_state_request { key: \"k\" value: \"v\" }"},
      // undeclared and reserved numbers are skipped
      {COM, "98 07 01 c0 08 01 10 01 08 03", "id: 3"},
      {COM, "82 09 02 08 01", "ping_request { }"},
      {COM, "80 09 01",
       PFX + "ClientOriginatedMessage.submessage: invalid wire type: Varint (expected LengthDelimited)"},
      {COM, "82 09 05 00", PFX + "ClientOriginatedMessage.submessage: buffer underflow"},
      {COM, "e2 06 03 0a 01 ff",
       PFX + "GetSettingsPropertyRequest.key: ClientOriginatedMessage.submessage: invalid string value: data "
             "is not "
             "UTF-8 encoded"},
      {COM, "c2 06 05 0a 03 0a 01 ff",
       PFX + "FilePath.path: ReadFileRequest.path: ClientOriginatedMessage.submessage: invalid string value: "
             "data "
             "is not UTF-8 encoded"},
      {COM, "c2 06 04 0a 05 0a 01 08 01",
       PFX + "ReadFileRequest.path: ClientOriginatedMessage.submessage: delimited length exceeded"},
      // varints: at most ten bytes, the tenth at most 1; keys within 32 bits; no field 0, wire type 6 or 7
      {COM, "08 ff ff ff ff ff ff ff ff ff 02", PFX + "ClientOriginatedMessage.id: invalid varint"},
      {COM, "08 ff ff ff ff ff ff ff ff ff 81 00", PFX + "ClientOriginatedMessage.id: invalid varint"},
      {COM, "08", PFX + "ClientOriginatedMessage.id: invalid varint"},
      {COM, "80 80 80 80 10 00", PFX + "invalid key value: 4294967296"},
      {COM, "00 00", PFX + "invalid tag value: 0"},
      {COM, "0e", PFX + "invalid wire type value: 6"},
      {COM, "0f", PFX + "invalid wire type value: 7"},
      {COM, "14", PFX + "unexpected end group tag"},
      {COM, "13 1c", PFX + "unexpected end group tag"},
      // the nesting budget counts undeclared groups: 100 deep at the top, 99 inside a member
      {COM, nested_groups(100), ""},
      {COM, nested_groups(101), PFX + "recursion limit reached"},
      {COM, in_member(nested_groups(99)), "check_for_updates_request { }"},
      {COM, in_member(nested_groups(100)),
       PFX + "ClientOriginatedMessage.submessage: recursion limit reached"},
      // requests
      {"yeb.InsertTextRequest", "0a 01 61 12 03 0a 01 61", "update { insertion: \"a\" }"},
      {"yeb.InsertTextRequest", "12 03 0a 01 61 0a 01 61", "text: \"a\""},
      {"yeb.InsertTextRequest", "12 03 0a 01 61 12 02 10 01", "update { insertion: \"a\" deletion: 1 }"},
      {"yeb.InsertTextRequest", "18 01",
       PFX + "InsertTextRequest.terminal_session_id: invalid wire type: Varint (expected LengthDelimited)"},
      {"yeb.HistoryQueryRequest", "0a 01 78 12 00", "query: \"x\" params { }"},
      {"yeb.HistoryQueryRequest.Param", "19 00 00 00", PFX + "Param.type: buffer underflow"},
      {"yeb.UpdateApplicationPropertiesRequest", "10 01", ""},
      {"yeb.OpenInExternalApplicationRequest", "0a 01 ff",
       PFX + "OpenInExternalApplicationRequest.url: invalid string value: data is not UTF-8 encoded"},
      {"yeb.NotificationRequest", "10 0d", "type: 13"},
      {"yeb.WriteFileRequest", "12 01 61 1a 01 62", "binary: \"b\""},
      {"yeb.UserLogoutRequest", "08 01", ""},
      {"yeb.KeyEvent", "20 02 20 03", "modifiers: MODIFIERS_COMMAND modifiers: MODIFIERS_SHIFT"},
      {"yeb.Action", "2a 00",
       PFX + "Action.availability: invalid wire type: LengthDelimited (expected Varint)"},
  };
  // Rows have no names, so the type and the bytes are printed to identify a failing one.
  for (const auto& c : cases) EXPECT_EQ(outcome(c), c.expected) << c.type << " <- " << c.bytes;
}

// The same rules on the other schemas, with map entries and nested types. A number is looked up
// per message: 110 is hide inside Hook but undeclared inside Command.
TEST(Decode, SocketMessageRules) {
  // The nanos row encodes 2^33 - 1 in five bytes; the walk accepts any varint of up to 64 bits and
  // the parser keeps the low 32, giving 4294967295. In the env rows a repeated map key keeps its
  // last value, and an entry without a value gets an empty one.
  const std::vector<Case> cases = {
      {"local.LocalMessage", "12 02 08 01 1a 03 f2 06 00", "hook { hide { } }"},
      {"local.LocalMessage", "12 02 08 01 12 04 08 02 10 01", "command { id: 2 no_response: true }"},
      {"local.LocalMessage", "12 03 f2 06 00", "command { }"},  // reserved 110
      {"local.LocalMessage", "12 02 08 01 12 0a fa 06 02 08 02 fa 06 02 12 00",
       "command { id: 1 open_ui_element { element: UI_ELEMENT_MISSION_CONTROL route: \"\" } }"},
      {"local.OpenUiElementCommand", "08 09", "element: 9"},
      {"local.Hook", "b2 06 00 ba 06 00", "pre_exec { }"},
      {"local.Hook", "b2 06 02 0a 00 b2 06 02 0a 00", "prompt { context { } }"},
      {"local.Hook", "b2 07 00", ""},  // member 118 is unknown
      {"local.InitHook", "a2 06 0a 0a 04 50 41 54 48 12 02 2f 61 a2 06 0a 0a 04 50 41 54 48 12 02 2f 62",
       "env { key: \"PATH\" value: \"/b\" }"},
      {"local.InitHook", "a2 06 03 0a 01 6b", "env { key: \"k\" value: \"\" }"},
      {"local.CaretPositionHook", "08 01",
       PFX + "CaretPositionHook.x: invalid wire type: Varint (expected SixtyFourBit)"},
      {"local.CaretPositionHook", "", ""},
      {"local.FocusedWindowDataHook", "35 00 00", PFX + "FocusedWindowDataHook.scale: buffer underflow"},
      {"local.LocalMessage", "1a 05 da 06 02 08 01",
       PFX + "OpenedSshConnectionHook.context: Hook.hook: LocalMessage.type: invalid wire type: Varint "
             "(expected "
             "LengthDelimited)"},
      {"yeb_common.ShellContext", "30 01 48 01 60 01 08 02", "pid: 2"},
      {"yeb_common.ShellContext", "6a 02 0a 00 6a 02 0a 00",
       "environment_variables { } environment_variables { }"},
      {"yeb_common.FileData", "0a 01 61 12 01 62", "binary: \"b\""},
      {"yeb_common.Duration", "10 ff ff ff ff 1f", "nanos: 4294967295"},
      {"remote.Hostbound.Request", "08 04 ca 06 00", "nonce: 4"},
      {"remote.Hostbound", "aa 06 02 08 01 aa 06 02 08 02", "request { nonce: 2 }"},
      {"remote.Hostbound", "aa 06 02 08 01 b2 06 02 08 03", "response { nonce: 3 }"},
      {"remote.Hostbound", "b2 06 00", "response { }"},
      {"yebterm.YebtermRequestMessage", "62 00", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c), c.expected) << c.type << " <- " << c.bytes;
}

TEST(Decode, FailureLeavesNothingAndUndeclaredFieldsDoNotComeBack) {
  local::Command cmd;
  // A value from before the call, so the check below shows that neither this 4 nor the 5 read
  // ahead of the bad field remains.
  cmd.set_id(4);
  auto bad = unhex("08 05 c2 06 01");  // quit with a length past the end
  EXPECT_FALSE(decode_protobuf_into(bad, cmd).has_value());
  EXPECT_FALSE(cmd.has_id());

  // After id come two empty fields, 110 and 116, which Command does not declare. The message that
  // just failed is used again on purpose: a failure must not spoil the next decode.
  auto with_reserved = unhex("08 05 f2 06 00 a2 07 00");
  ASSERT_TRUE(decode_protobuf_into(with_reserved, cmd).has_value());
  // Unknown fields that had been kept would be written out again here, so the bytes show more than
  // the printed text could.
  EXPECT_EQ(testing::hex(cmd.SerializeAsString()), "08 05");
}

// These names head the entries of an error path, so a change in the word splitting changes the
// error texts.
TEST(Decode, MessageNamesInErrorsAreUpperCamel) {
  EXPECT_EQ(upper_camel("OpenedSSHConnectionHook"), "OpenedSshConnectionHook");
  EXPECT_EQ(upper_camel("NotifySSHSessionStartedRequest"), "NotifySshSessionStartedRequest");
  EXPECT_EQ(upper_camel("ConnectToIBusCommand"), "ConnectToIBusCommand");
  EXPECT_EQ(upper_camel("telemtety"), "Telemtety");
  // Within a run of capitals no lower-case letter follows, so only the underscores split it.
  EXPECT_EQ(upper_camel("NOTIFY_ON_EDITBUFFFER_CHANGE"), "NotifyOnEditbuffferChange");
  // A digit opens no word after a capital, and changing case leaves it as it is.
  EXPECT_EQ(upper_camel("X11"), "X11");
}

}  // namespace
}  // namespace yeb_proto
