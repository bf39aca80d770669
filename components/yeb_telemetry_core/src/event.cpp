#include "yeb_telemetry_core/event.h"

namespace yeb_telemetry_core {

std::string_view text(SuggestionState s) {
  static constexpr std::string_view T[] = {"Accept", "Discard", "Empty", "Reject"};
  return T[static_cast<size_t>(s)];
}
std::string_view upper_text(SuggestionState s) {
  static constexpr std::string_view T[] = {"ACCEPT", "DISCARD", "EMPTY", "REJECT"};
  return T[static_cast<size_t>(s)];
}
std::string_view text(TelemetryResult r) {
  static constexpr std::string_view T[] = {"Succeeded", "Failed", "Cancelled"};
  return T[static_cast<size_t>(r)];
}
std::string_view text(YProfileSwitchIntent i) {
  static constexpr std::string_view T[] = {"User", "Auth", "Update", "Reload"};
  return T[static_cast<size_t>(i)];
}

namespace events {

void UserLoggedIn::debug_fmt(base::Formatter& f) const { f.write("UserLoggedIn"); }
void YebUserMigrated::debug_fmt(base::Formatter& f) const { f.write("YebUserMigrated"); }

void RefreshCredentials::debug_fmt(base::Formatter& f) const {
  f.debug_struct("RefreshCredentials")
      .field("request_id", request_id)
      .field("result", result)
      .field("reason", reason)
      .field("oauth_flow", oauth_flow)
      .finish();
}
void CompletionInserted::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CompletionInserted")
      .field("command", command)
      .field("terminal", terminal)
      .field("shell", shell)
      .finish();
}
void InlineShellCompletionActioned::debug_fmt(base::Formatter& f) const {
  f.debug_struct("InlineShellCompletionActioned")
      .field("session_id", session_id)
      .field("request_id", request_id)
      .field("suggestion_state", suggestion_state)
      .field("edit_buffer_len", edit_buffer_len)
      .field("suggested_chars_len", suggested_chars_len)
      .field("number_of_recommendations", number_of_recommendations)
      .field("latency", latency)
      .field("terminal", terminal)
      .field("terminal_version", terminal_version)
      .field("shell", shell)
      .field("shell_version", shell_version)
      .finish();
}
void TranslationActioned::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TranslationActioned")
      .field("latency", latency)
      .field("suggestion_state", suggestion_state)
      .field("terminal", terminal)
      .field("terminal_version", terminal_version)
      .field("shell", shell)
      .field("shell_version", shell_version)
      .finish();
}
void CliSubcommandExecuted::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CliSubcommandExecuted")
      .field("subcommand", subcommand)
      .field("terminal", terminal)
      .field("terminal_version", terminal_version)
      .field("shell", shell)
      .field("shell_version", shell_version)
      .finish();
}
void DoctorCheckFailed::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DoctorCheckFailed")
      .field("doctor_check", doctor_check)
      .field("terminal", terminal)
      .field("terminal_version", terminal_version)
      .field("shell", shell)
      .field("shell_version", shell_version)
      .finish();
}
void DashboardPageViewed::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DashboardPageViewed").field("route", route).finish();
}
void MenuBarActioned::debug_fmt(base::Formatter& f) const {
  f.debug_struct("MenuBarActioned").field("menu_bar_item", menu_bar_item).finish();
}
void ChatStart::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ChatStart").field("conversation_id", conversation_id).finish();
}
void ChatEnd::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ChatEnd").field("conversation_id", conversation_id).finish();
}
void ChatAddedMessage::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ChatAddedMessage")
      .field("conversation_id", conversation_id)
      .field("message_id", message_id)
      .field("context_file_length", context_file_length)
      .finish();
}
void MigrateClientId::debug_fmt(base::Formatter& f) const {
  f.debug_struct("MigrateClientId").field("old_client_id", old_client_id).finish();
}
void ToolUseSuggested::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ToolUseSuggested")
      .field("conversation_id", conversation_id)
      .field("utterance_id", utterance_id)
      .field("user_input_id", user_input_id)
      .field("tool_use_id", tool_use_id)
      .field("tool_name", tool_name)
      .field("is_accepted", is_accepted)
      .field("is_success", is_success)
      .field("is_valid", is_valid)
      .field("is_custom_tool", is_custom_tool)
      .field("input_token_size", input_token_size)
      .field("output_token_size", output_token_size)
      .field("custom_tool_call_latency", custom_tool_call_latency)
      .finish();
}
void McpServerInit::debug_fmt(base::Formatter& f) const {
  f.debug_struct("McpServerInit")
      .field("conversation_id", conversation_id)
      .field("init_failure_reason", init_failure_reason)
      .field("number_of_tools", number_of_tools)
      .finish();
}
void DidSelectProfile::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DidSelectProfile")
      .field("source", source)
      .field("belvaney_profile_region", belvaney_profile_region)
      .field("result", result)
      .field("sso_region", sso_region)
      .field("profile_count", profile_count)
      .finish();
}
void ProfileState::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ProfileState")
      .field("source", source)
      .field("belvaney_profile_region", belvaney_profile_region)
      .field("result", result)
      .field("sso_region", sso_region)
      .finish();
}
void AuthFailed::debug_fmt(base::Formatter& f) const {
  f.debug_struct("AuthFailed")
      .field("auth_method", auth_method)
      .field("oauth_flow", oauth_flow)
      .field("error_type", error_type)
      .field("error_code", error_code)
      .finish();
}

}  // namespace events

Event Event::new_(EventType ty) { return Event{base::SystemTime::now(), std::nullopt, std::move(ty)}; }

void Event::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Event");
  s.field("created_time", created_time).field("credential_start_url", credential_start_url);
  std::visit([&](const auto& kind) { s.field("ty", kind); }, ty);
  s.finish();
}

}  // namespace yeb_telemetry_core
