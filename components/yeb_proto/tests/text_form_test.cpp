// The text form that log lines and page error texts use.

#include "yeb_proto/text_form.h"

#include "base/log.h"
#include "test_util.h"

namespace yeb_proto {
namespace {

using testing::from_text;

TEST(TextForm, EveryEntryPresenceAndOneofs) {
  struct Case {
    std::string type;
    std::string text;
    std::string form;
  };
  const std::vector<Case> cases = {
      {"yeb.ReadFileRequest", "", "ReadFileRequest { path: None, is_binary_file: None }"},
      {"yeb.ReadFileRequest", "path { path: \"/a\" } is_binary_file: false",
       "ReadFileRequest { path: Some(FilePath { path: \"/a\", relative_to: None, expand_tilde_in_path: None "
       "}), "
       "is_binary_file: Some(false) }"},
      {"yeb.PingRequest", "", "PingRequest"},
      {"yeb.NotificationRequest", "type: NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE",
       "NotificationRequest { subscribe: None, type: Some(NotifyOnSettingsChange) }"},
      {"yeb.NotificationRequest", "type: 13", "NotificationRequest { subscribe: None, type: Some(13) }"},
      {"yeb.ClientOriginatedMessage", "id: 3 ping_request {}",
       "ClientOriginatedMessage { id: Some(3), submessage: Some(PingRequest(PingRequest)) }"},
      {"yeb.ClientOriginatedMessage", "", "ClientOriginatedMessage { id: None, submessage: None }"},
      {"remote.Clientbound", "ping {}", "Clientbound { packet: Some(Ping) }"},
      {"yebterm.YebtermRequestMessage", "telemtety { event_blob: \"{}\" }",
       "YebtermRequestMessage { request: Some(Telemtety(TelemetryRequest { event_blob: \"{}\" })) }"},
      // text first, then the field outside the oneof: declared fields come before oneofs
      {"yeb.InsertTextRequest", "text: \"a\\\"b\\n\u00e9\"",
       "InsertTextRequest { terminal_session_id: None, type: Some(Text(\"a\\\"b\\n\u00e9\")) }"},
      {"yeb.HistoryQueryRequest",
       "query: \"q\" params { blob: \"\\001\\377\" } params { float: 1.5 } params {}",
       "HistoryQueryRequest { query: \"q\", params: [Param { type: Some(Blob([1, 255])) }, "
       "Param { type: Some(Float(1.5)) }, Param { type: None }] }"},
      {"yeb.KeyEvent", "modifiers: MODIFIERS_COMMAND modifiers: 9",
       "KeyEvent { apple_key_code: None, characters: None, characters_ignoring_modifiers: None, "
       "modifiers: [Command, 9], is_repeat: None }"},
      {"yeb.GetPlatformInfoResponse", "display_server_protocol: DISPLAY_SERVER_PROTOCOL_X11",
       "GetPlatformInfoResponse { os: Macos, desktop_environment: None, display_server_protocol: Some(X11), "
       "app_bundle_type: None }"},
      {"local.Hook", "opened_ssh_connection { remote_hostname: \"h\" }",
       "Hook { hook: Some(OpenedSshConnection(OpenedSshConnectionHook { context: None, control_path: \"\", "
       "remote_hostname: \"h\" })) }"},
      {"local.Command", "dump_state { type: TYPE_DUMP_STATE_PLATFORM }",
       "Command { id: None, no_response: None, command: Some(DumpState(DumpStateCommand { type: "
       "DumpStatePlatform "
       "})) }"},
  };
  for (const auto& c : cases) {
    auto m = from_text(c.type, c.text);
    EXPECT_EQ(text_form(*m), c.form) << c.type;
  }
}

TEST(TextForm, SecretsAndEnvironmentValuesAreRedacted) {
  auto hs = from_text("remote.Hostbound", "handshake { id: \"i\" secret: \"hunter2\" parent_id: \"p\" }");
  EXPECT_EQ(text_form(*hs),
            "Hostbound { packet: Some(Handshake(Handshake { id: \"i\", secret: ** redacted **, parent_id: "
            "Some(\"p\") "
            "})) }");

  auto ctx = from_text(
      "yeb_common.ShellContext",
      "environment_variables { key: \"TOKEN\" value: \"abc\" } environment_variables { key: \"X\" }");
  std::string form = text_form(*ctx);
  EXPECT_EQ(form.find("abc"), std::string::npos);
  EXPECT_NE(form.find("EnvironmentVariable { key: \"TOKEN\", value: Some(** redacted **) }, "
                      "EnvironmentVariable { key: \"X\", value: None }"),
            std::string::npos)
      << form;

  auto init = from_text("local.InitHook", "env { key: \"AWS_SECRET\" value: \"v\" }");
  EXPECT_NE(text_form(*init).find("env: {\"AWS_SECRET\": ** redacted **}"), std::string::npos)
      << text_form(*init);

  auto report = from_text("local.ReportWindowCommand", "yeb_env_var: \"value\"");
  EXPECT_EQ(text_form(*report).find("value\""), std::string::npos) << text_form(*report);

  // The same holds where log lines take the text.
  base::log::ScopedCapture capture;
  BASE_INFO("yeb_proto::test", "Sent message", base::log::dbg("message", Text{*hs}));
  ASSERT_EQ(capture.sink().events().size(), 1u);
  EXPECT_EQ(capture.sink().events()[0].fields[0].second.find("hunter2"), std::string::npos);
}

TEST(TextForm, EnumerationTexts) {
  EXPECT_EQ(enum_text(yeb::INSTALL_COMPONENT_DOTFILES), "Dotfiles");
  EXPECT_EQ(enum_text(yeb::ONBOARDING_ACTION_POST_LOGIN), "PostLogin");
  EXPECT_EQ(enum_text(yeb::FOCUS_ACTION_RETURN_FOCUS), "ReturnFocus");
  EXPECT_EQ(enum_text(yeb::Result_Result_RESULT_ERROR), "Error");
  EXPECT_EQ(enum_text(yeb::AuthStatusResponse::AUTH_KIND_KEYHALL_WARDHOUSE), "KeyhallWardhouse");
  EXPECT_EQ(enum_text(local::UI_ELEMENT_MISSION_CONTROL), "MissionControl");
  EXPECT_EQ(notification_type_display_name(0), "All");
  EXPECT_EQ(notification_type_display_name(1), "NotifyOnEditbuffferChange");
  EXPECT_EQ(notification_type_display_name(9), "NotifyOnApplicationUpdateAvailable");
  EXPECT_EQ(notification_type_display_name(13), std::nullopt);
}

TEST(TextForm, MultiLineForm) {
  auto m = from_text("yeb.Point", "x: 1 y: -0.5");
  EXPECT_EQ(text_form(*m, true), "Point {\n    x: 1.0,\n    y: -0.5,\n}");
}

}  // namespace
}  // namespace yeb_proto
