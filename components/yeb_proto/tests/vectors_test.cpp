// Every byte vector of the schema: our encoder gives the bytes, our decoder gives the message
// back, and protoc decodes the same bytes with the same .proto files to the same message.

#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "test_util.h"
#include "yeb_proto/frame.h"
#include "yeb_proto/wire.h"

namespace yeb_proto {
namespace {

using testing::from_text;
using testing::hex;
using testing::new_message;
using testing::unhex;

struct Vector {
  const char* type;
  const char* text;  // the message in the runtime's text format
  const char* bytes;
  // The runtime writes both fields of a map entry even at their defaults; the application never
  // encodes a map, so such rows check decoding and protoc only.
  bool decode_only = false;
};

const std::vector<Vector>& vectors() {
  static const std::vector<Vector> v = {
      // common types
      {"yeb_common.ShellContext", "osc_lock: false", "80 01 00"},
      {"yeb_common.ShellContext", "osc_lock: true", "80 01 01"},
      {"yeb_common.ShellContext", "pid: 0", "08 00"},
      {"yeb_common.ShellContext", "", ""},
      {"yeb_common.EnvironmentVariable", "", ""},
      {"yeb_common.EnvironmentVariable", "value: \"\"", "12 00"},
      {"yeb_common.Duration", "secs: 0 nanos: 0", ""},
      {"yeb_common.Duration", "secs: 1 nanos: 500000000", "08 01 10 80 ca b5 ee 01"},
      {"yeb_common.Json.Number", "i64: -1", "10 01"},
      {"yeb_common.Json", "null {}", "0a 00"},
      {"yeb_common.FileData", "text: \"\"", "0a 00"},
      // desktop socket: commands and responses
      {"local.LocalMessage", "command { no_response: true quit {} }", "12 05 10 01 c2 06 00"},
      {"local.LocalMessage", "command { id: 7 diagnostics {} }", "12 05 08 07 d2 06 00"},
      {"local.LocalMessage",
       "command { no_response: true open_ui_element { element: UI_ELEMENT_MISSION_CONTROL } }",
       "12 07 10 01 fa 06 02 08 02"},
      {"local.Command", "id: 5 quit {}", "08 05 c2 06 00"},
      {"local.Command", "no_response: false", "10 00"},
      {"local.Command", "id: -1", "08 ff ff ff ff ff ff ff ff ff 01"},
      {"local.Command", "dump_state { type: TYPE_DUMP_STATE_YEBTERM }", "ba 07 00"},
      {"local.Command", "dump_state { type: TYPE_DUMP_STATE_PLATFORM }", "ba 07 02 08 02"},
      {"local.Command", "input_method { actions: INPUT_METHOD_ACTION_INSTALL }", "9a 07 02 08 00"},
      {"local.Command", "input_method {}", "9a 07 00"},
      {"local.CommandResponse", "id: 5 success {}", "08 05 1a 00"},
      {"local.CommandResponse", "id: 5 error { message: \"Unknown command\" }",
       "08 05 12 11 12 0f 55 6e 6b 6e 6f 77 6e 20 63 6f 6d 6d 61 6e 64"},
      // desktop socket: hooks
      {"local.LocalMessage", "hook { hide {} }", "1a 03 f2 06 00"},
      {"local.LocalMessage", "hook { focus_change {} }", "1a 03 92 07 00"},
      {"local.LocalMessage", "hook { tmux_pane_changed { pane_identifier: 3 } }", "1a 05 d2 06 02 08 03"},
      {"local.LocalMessage", "hook { tmux_pane_changed { pane_identifier: 0 } }", "1a 03 d2 06 00"},
      {"local.TmuxPaneChangedHook", "pane_identifier: -1", "08 ff ff ff ff ff ff ff ff ff 01"},
      {"local.InitHook", "env { key: \"\" value: \"\" }", "a2 06 00", true},
      {"local.CallbackHook", "exit_code: \"0\"", "1a 01 30"},
      {"local.CaretPositionHook", "origin: ORIGIN_TOP_LEFT", "28 00"},
      {"local.EditBufferHook", "context {}", "0a 00"},
      // terminal-shim requests
      {"yebterm.TermColor", "rgb { r: 10 b: 20 g: 30 }", "0a 06 08 0a 10 14 18 1e"},
      {"yebterm.TermColor", "indexed: 0", "10 00"},
      {"yebterm.TermColor.Rgb", "g: 255", "18 ff 01"},
      {"yebterm.InterceptRequest", "set_yebjs_visible { visible: false }", "3a 00"},
      {"yebterm.InterceptRequest", "set_yebjs_visible { visible: true }", "3a 02 08 01"},
      {"yebterm.InsertTextRequest", "immediate: false", "20 00"},
      {"yebterm.InsertTextRequest", "deletion: 0", "10 00"},
      {"yebterm.InsertTextRequest", "offset: -1", "18 ff ff ff ff ff ff ff ff ff 01"},
      {"yebterm.YebtermRequestMessage", "telemtety { event_blob: \"{}\" }", "52 04 0a 02 7b 7d"},
      {"yebterm.YebtermRequestMessage", "diagnostics {}", "22 00"},
      {"yebterm.UpdateShellContextRequest", "update_alias: true", "18 01"},
      {"yebterm.Action", "bindings: \"a\" bindings: \"b\"", "12 01 61 12 01 62"},
      // remote socket
      {"remote.Clientbound", "ping {}", "aa 06 00"},
      {"remote.Hostbound", "pong {}", "ba 06 00"},
      {"remote.Clientbound", "handshake_response { success: true }", "a2 06 02 08 01"},
      {"remote.Clientbound", "handshake_response { success: false }", "a2 06 00"},
      {"remote.Clientbound", "request { nonce: 1 diagnostics {} }", "b2 06 05 08 01 ba 06 00"},
      {"remote.Clientbound", "request { nonce: 7 diagnostics {} }", "b2 06 05 08 07 ba 06 00"},
      {"remote.Clientbound", "request { nonce: 2 intercept { set_yebjs_visible { visible: true } } }",
       "b2 06 09 08 02 a2 06 04 3a 02 08 01"},
      {"remote.Clientbound", "response { nonce: 7 empty {} }", "ba 06 05 08 07 ba 06 00"},
      {"remote.Clientbound", "response { empty {} }", "ba 06 03 ba 06 00"},
      {"remote.Clientbound", "request { nonce: 0 }", "b2 06 02 08 00"},
      {"remote.Clientbound.Request", "nonce: 18446744073709551615", "08 ff ff ff ff ff ff ff ff ff 01"},
      {"remote.Hostbound", "request { nonce: 1 prompt { context { pid: 42 session_id: \"abc\" } } }",
       "aa 06 0e 08 01 b2 06 09 0a 07 08 2a 2a 03 61 62 63"},
      {"remote.Hostbound", "response { error: \"\" }", "b2 06 03 a2 06 00"},
      // page interface
      {"yeb.ServerOriginatedMessage", "id: 5 success: true", "08 05 18 01"},
      {"yeb.ServerOriginatedMessage", "id: 5 error: \"x\"", "08 05 12 01 78"},
      {"yeb.ServerOriginatedMessage", "id: 5 ping_response {}", "08 05 ba 07 00"},
      {"yeb.ServerOriginatedMessage", "id: 0 success: true", "08 00 18 01"},
      {"yeb.ServerOriginatedMessage", "get_platform_info_response { os: OS_MACOS }", "ea 07 00"},
      {"yeb.ServerOriginatedMessage", "read_file_response { text: \"\" }", "b2 06 02 12 00"},
      {"yeb.ServerOriginatedMessage", "notification { accessibility_change_notification { enabled: false } }",
       "c2 3e 02 62 00"},
      {"yeb.ServerOriginatedMessage", "notification { accessibility_change_notification { enabled: true } }",
       "c2 3e 04 62 02 08 01"},
      {"yeb.KeyEvent", "modifiers: MODIFIERS_COMMAND modifiers: MODIFIERS_SHIFT", "22 02 02 03"},
      {"yeb.RunProcessResponse", "exit_code: -1", "18 ff ff ff ff ff ff ff ff ff 01"},
      {"yeb.AuthStatusResponse", "auth_kind: AUTH_KIND_ARTISAN_ID", "10 00"},
      {"yeb.EditBufferChangedNotification", "cursor: 0", "10 00"},
      {"yeb.InsertTextRequest", "update { insertion: \"a\" }", "12 03 0a 01 61"},
      {"yeb.HistoryQueryRequest.Param", "null {}", "0a 00"},
      {"yeb.HistoryQueryRequest.Param", "integer: -1", "10 ff ff ff ff ff ff ff ff ff 01"},
      {"yeb.HistoryQueryRequest.Param", "float: 1.5", "19 00 00 00 00 00 00 f8 3f"},
      {"yeb.UpdateApplicationPropertiesRequest", "intercept_bound_keystrokes: false", "08 00"},
      {"yeb.WindowFocusRequest", "type: FOCUS_ACTION_TAKE_FOCUS", "08 00"},
      {"yeb.SetProfileRequest", "profile {}", "0a 00"},
      {"yeb.CreateDirectoryRequest", "recursive: false", "10 00"},
      {"yeb.AggregateSessionMetricActionRequest", "increment { field: \"num_popups\" }",
       "12 0c 0a 0a 6e 75 6d 5f 70 6f 70 75 70 73"},
      {"yeb.OnboardingRequest", "action: 2", "08 02"},
  };
  return v;
}

std::string label(const Vector& v) { return std::string(v.type) + " { " + v.text + " }"; }

TEST(Vectors, EncodeGivesTheBytesAndDecodeGivesTheMessageBack) {
  for (const auto& v : vectors()) {
    SCOPED_TRACE(label(v));
    auto msg = from_text(v.type, v.text);
    auto bytes = unhex(v.bytes);
    if (!v.decode_only) {
      EXPECT_EQ(hex(msg->SerializeAsString()), hex(std::string(bytes.begin(), bytes.end())));
    }

    auto decoded = new_message(v.type);
    auto r = decode_protobuf_into(bytes, *decoded);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*msg, *decoded))
        << decoded->ShortDebugString();

    if (v.decode_only) continue;
    // The frame carries exactly these bytes after its 18-byte header.
    auto frame = encode_yeb_protobuf(*msg);
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->size(), bytes.size() + FRAME_HEADER_LEN);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), frame->data() + FRAME_HEADER_LEN));
  }
}

TEST(Vectors, ProtocDecodesTheSameBytesToTheSameMessage) {
  if (std::system("protoc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "protoc is not installed";
  const std::string proto_dir = std::string(TORVO_SOURCE_DIR) + "/components/yeb_proto/proto";
  auto tmp = std::filesystem::temp_directory_path() / ("yeb_proto_vectors_" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  for (const auto& v : vectors()) {
    SCOPED_TRACE(label(v));
    auto msg = from_text(v.type, v.text);
    auto bytes = unhex(v.bytes);
    auto in = tmp / "in.bin";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::string cmd = "protoc -I '" + proto_dir + "' --decode=" + v.type + " " +
                      msg->GetDescriptor()->file()->name() + " < '" + in.string() + "' 2>&1";
    std::string cwd_cmd = "cd '" + proto_dir + "' && " + cmd;
    FILE* p = ::popen(cwd_cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
    std::string expected;
    google::protobuf::TextFormat::PrintToString(*msg, &expected);
    EXPECT_EQ(out, expected);
  }
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace yeb_proto
