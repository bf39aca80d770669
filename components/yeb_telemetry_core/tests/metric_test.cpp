/*
 * Checks the conversion of events to metric datums from outside, through into_metric_datum. One
 * test runs a table with at least one row for each event kind and compares name, passive flag,
 * value, time and the full ordered list of entries. The other covers an event without a creation
 * time, where only a range can be expected.
 */
#include <gtest/gtest.h>

#include <vector>

#include "yeb_telemetry_core/event.h"

namespace {

using namespace yeb_telemetry_core;
using namespace yeb_telemetry_core::events;
using Entries = std::vector<std::pair<std::string, std::string>>;

const std::string URL = "https://start.example/start";
// The prefix of many metric names and keys. As a std::string it can be joined to a literal with +;
// names and keys without the prefix are written out in full in the table.
const std::string T = "driftquillterminal_";

// One row: the event's kind and start URL, the shell flag given to the conversion, and what must
// come out. Rows are filled by position, so a field added in the middle shifts the values of every
// row.
struct Case {
  const char* label;
  EventType ty;
  // When not set, the row expects an empty credentialStartUrl entry, not a missing one.
  std::optional<std::string> url;
  bool in_vantlet;
  std::string name;
  bool passive;
  Entries entries;
};

// Flattens the datum's list into plain pairs that can be compared and printed. value() insists
// that the list and each key and value are present, so a field left unset cannot pass for an empty
// text.
Entries entries_of(const MetricDatum& d) {
  Entries out;
  for (const auto& e : d.metadata.value()) out.emplace_back(e.key.value(), e.value.value());
  return out;
}

// The four terminal and shell entries, in their fixed order.
Entries term(const char* t, const char* tv, const char* s, const char* sv) {
  // An absent terminal or shell field is given as "", the text that the conversion writes for it.
  return {{T + "terminal", t}, {T + "terminalVersion", tv}, {T + "shell", s}, {T + "shellVersion", sv}};
}

// Joins the parts in order into one list, so that term() can stand in the middle of a row. The
// completion row joins 1, 4 and 3 entries into 8.
Entries cat(std::initializer_list<Entries> parts) {
  Entries out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The build checks that each kind has a branch in the conversion, but nothing checks that it has a
// row here; a new kind needs its row added by hand.
TEST(MetricMapping, EveryKindToItsMetric) {
  // Some inputs are expected to leave no trace in the entries: the 3 and the 40 ms of the rejected
  // inline row, the 2 s of the translation row and the "m1" of the chat message. The message
  // length 9223372036854775808 is 2^63, one above the largest signed 64-bit value, and so comes
  // out as -2^63. In the tool use row, 0 and an absent number are told apart as "0" and "".
  const Case cases[] = {
      {"user logged in",
       UserLoggedIn{},
       URL,
       true,
       T + "userLoggedIn",
       false,
       {{"credentialStartUrl", URL}, {T + "inVantlet", "true"}}},
      {"refresh, failed without reason",
       RefreshCredentials{"r1", TelemetryResult::Failed, std::nullopt, "pkce"},
       std::nullopt,
       false,
       T + "refreshCredentials",
       false,
       {{"credentialStartUrl", ""},
        {"requestId", "r1"},
        {"oauthFlow", "pkce"},
        {"result", "Failed"},
        {"reason", ""},
        {T + "inVantlet", "false"}}},
      {"completion inserted leaves versions and duration empty",
       CompletionInserted{"git push", "kitty", "zsh"}, URL, false, T + "completionInserted", false,
       cat({{{"credentialStartUrl", URL}},
            term("kitty", "", "zsh", ""),
            {{T + "command", "git push"}, {T + "duration", ""}, {T + "inVantlet", "false"}}})},
      {"inline rejected, no typed count, -1 suggested",
       InlineShellCompletionActioned{"s", "r", SuggestionState::Reject, std::nullopt, -1, 3,
                                     base::Duration::from_millis(40), "kitty", "0.3", "zsh", "5.9"},
       URL, false, T + "inlineShellActioned", false,
       cat({{{"credentialStartUrl", URL}},
            term("kitty", "0.3", "zsh", "5.9"),
            {{T + "duration", ""},
             {T + "accepted", "false"},
             {T + "typedCount", ""},
             {T + "suggestedCount", "-1"},
             {T + "suggestionState", "REJECT"},
             {T + "inVantlet", "false"}}})},
      {"inline accepted",
       InlineShellCompletionActioned{"s", "r", SuggestionState::Accept, 7, 12, 1, {}, {}, {}, {}, {}}, URL,
       false, T + "inlineShellActioned", false,
       cat({{{"credentialStartUrl", URL}},
            term("", "", "", ""),
            {{T + "duration", ""},
             {T + "accepted", "true"},
             {T + "typedCount", "7"},
             {T + "suggestedCount", "12"},
             {T + "suggestionState", "ACCEPT"},
             {T + "inVantlet", "false"}}})},
      {"translation",
       TranslationActioned{base::Duration::from_secs(2), SuggestionState::Accept, "a", "b", "c", "d"}, URL,
       true, T + "translationActioned", false,
       cat({{{"credentialStartUrl", URL}},
            term("a", "b", "c", "d"),
            {{T + "duration", ""},
             {T + "timeToSuggestion", ""},
             {T + "accepted", "true"},
             {T + "inVantlet", "true"}}})},
      {"cli subcommand", CliSubcommandExecuted{"doctor", "a", {}, "c", {}}, URL, false,
       T + "cliSubcommandExecuted", false,
       cat({{{"credentialStartUrl", URL}},
            term("a", "", "c", ""),
            {{T + "subcommand", "doctor"}, {T + "inVantlet", "false"}}})},
      {"doctor check", DoctorCheckFailed{"shell", {}, {}, {}, {}}, URL, false, T + "doctorCheckFailed", false,
       cat({{{"credentialStartUrl", URL}},
            term("", "", "", ""),
            {{T + "doctorCheck", "shell"}, {T + "inVantlet", "false"}}})},
      {"dashboard page",
       DashboardPageViewed{"/settings"},
       URL,
       true,
       T + "dashboardPageViewed",
       false,
       {{"credentialStartUrl", URL}, {T + "route", "/settings"}}},
      {"menu bar",
       MenuBarActioned{std::nullopt},
       URL,
       true,
       T + "menuBarActioned",
       false,
       {{"credentialStartUrl", URL}, {T + "menuBarItem", ""}}},
      {"user migrated",
       YebUserMigrated{},
       URL,
       true,
       T + "yebUserMigrated",
       false,
       {{"credentialStartUrl", URL}}},
      {"chat start",
       ChatStart{"c1"},
       URL,
       true,
       "belvaney_startChat",
       false,
       {{"belvaneyConversationId", "c1"}, {"credentialStartUrl", URL}, {T + "inVantlet", "true"}}},
      {"chat end",
       ChatEnd{"c1"},
       std::nullopt,
       false,
       "belvaney_endChat",
       false,
       {{"belvaneyConversationId", "c1"}, {"credentialStartUrl", ""}, {T + "inVantlet", "false"}}},
      {"chat message, length at 2^63 goes negative",
       ChatAddedMessage{"c1", "m1", 9223372036854775808ull},
       URL,
       false,
       T + "addChatMessage",
       false,
       {{"belvaneyConversationId", "c1"},
        {"credentialStartUrl", URL},
        {T + "inVantlet", "false"},
        {T + "contextFileLength", "-9223372036854775808"}}},
      {"migrate client id",
       MigrateClientId{"0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e01"},
       URL,
       true,
       T + "migrateOldClientId",
       false,
       {{"credentialStartUrl", URL}, {T + "oldClientId", "0e6f61a6-3b4e-4d47-9d7a-2f2b8c1d5e01"}}},
      {"tool use, success unknown",
       ToolUseSuggested{"c1", "u", {}, "t", "grep", true, std::nullopt, false, false, 10, std::nullopt, 0},
       URL,
       true,
       T + "toolUseSuggested",
       false,
       {{"credentialStartUrl", URL},
        {"belvaneyConversationId", "c1"},
        {T + "utteranceId", "u"},
        {T + "userInputId", ""},
        {T + "toolUseId", "t"},
        {T + "toolName", "grep"},
        {T + "isToolUseAccepted", "true"},
        {T + "isToolValid", "false"},
        {T + "toolUseIsSuccess", ""},
        {T + "isCustomTool", "false"},
        {T + "customToolInputTokenSize", "10"},
        {T + "customToolOutputTokenSize", ""},
        {T + "customToolLatency", "0"}}},
      {"mcp init drops the start URL",
       McpServerInit{"c1", std::nullopt, 0},
       URL,
       true,
       T + "mcpServerInit",
       false,
       {{"belvaneyConversationId", "c1"},
        {T + "mcpServerInitFailureReason", ""},
        {T + "toolsPerMcpServer", "0"}}},
      {"did select profile",
       DidSelectProfile{YProfileSwitchIntent::Reload, "eu-west-1", TelemetryResult::Cancelled, std::nullopt,
                        3},
       URL,
       true,
       "belvaney_didSelectProfile",
       true,
       {{"source", "Reload"},
        {"belvaneYProfileRegion", "eu-west-1"},
        {"result", "Cancelled"},
        {"ssoRegion", ""},
        {"credentialStartUrl", URL},
        {"profileCount", "3"}}},
      {"profile state",
       ProfileState{YProfileSwitchIntent::Auth, "r", TelemetryResult::Succeeded, "s"},
       URL,
       true,
       "belvaney_profileState",
       true,
       {{"source", "Auth"},
        {"belvaneYProfileRegion", "r"},
        {"result", "Succeeded"},
        {"ssoRegion", "s"},
        {"credentialStartUrl", URL}}},
      {"auth failed never reports the shell",
       AuthFailed{"idc", "device", "timeout", std::nullopt},
       URL,
       true,
       T + "authFailed",
       false,
       {{"credentialStartUrl", URL},
        {T + "inVantlet", ""},
        {T + "authMethod", "idc"},
        {"oauthFlow", "device"},
        {T + "errorType", "timeout"},
        {T + "errorCode", ""}}},
  };
  // The nanoseconds are as high as they can be, so rounding would show: it would give
  // 1'700'000'001'000 instead of 1'700'000'000'999.
  const auto when = *base::SystemTime::from_unix(1'700'000'000, 999'999'999);
  for (const auto& c : cases) {
    // Adds the row's label to failures reported in this pass of the loop; otherwise they would not
    // tell which row they belong to.
    SCOPED_TRACE(c.label);
    // URL and kind are copied from the row, because the conversion empties the event it is given
    // and the table is const.
    Event e{when, c.url, c.ty};
    // The conversion can be called on an rvalue only, hence the move; the event is not used after
    // it.
    const MetricDatum d = std::move(e).into_metric_datum(c.in_vantlet);
    EXPECT_EQ(d.metric_name, c.name);
    EXPECT_EQ(d.passive, c.passive);
    EXPECT_EQ(d.value, 1.0);
    EXPECT_EQ(d.epoch_timestamp, 1'700'000'000'999);  // truncated, not rounded
    // Compares the number of entries, their order and their texts, so a missing, extra, doubled or
    // swapped entry fails the row.
    EXPECT_EQ(entries_of(d), c.entries);
  }
}

// The exact time cannot be known here, so the datum's time is held between two clock readings, one
// before and one after the conversion.
TEST(MetricMapping, TimeOfConversionWhenTheEventHasNone) {
  // Must be read before the conversion, or the lower bound could lie above the datum's time.
  const auto before = base::SystemTime::now();
  Event e{std::nullopt, std::nullopt, YebUserMigrated{}};
  const MetricDatum d = std::move(e).into_metric_datum(false);
  // Whole seconds drop the fraction, which only lowers the bound: a reading at 100.7 s allows
  // anything from 100'000 ms on.
  EXPECT_GE(d.epoch_timestamp, before.secs() * 1000);
  // The added 1000 makes up for the dropped fraction. With a conversion at 100.90 s and this
  // reading at 100.95 s, the bound is 101'000 ms; without the addition it would be 100'000 and the
  // datum's 100'900 would fail. Both bounds rely on the clock not being set back during the test.
  EXPECT_LE(d.epoch_timestamp, base::SystemTime::now().secs() * 1000 + 1000);
}

}  // namespace
