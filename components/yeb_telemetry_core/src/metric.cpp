/*
 * Turns one usage event, consumed on the way, into a datum for the metrics service. The conversion
 * sets value and time first, then visits the event's kind; the one branch compiled for that kind
 * picks the metric name and writes its entries through Record, which appends to the datum's list
 * in call order. An absent value still takes its place as an empty text, so the keys of a kind and
 * their order never depend on what the event holds.
 */
#include "yeb_telemetry_core/metric.h"

#include <type_traits>

#include "yeb_telemetry_core/event.h"

namespace yeb_telemetry_core {

namespace {

// The part below a millisecond is cut off, not rounded: 1'700'000'000 s and 999'999'999 ns give
// 1'700'000'000'000 + 999.
int64_t millis_since_epoch(base::SystemTime t) {
  // A clock before 1970 gives a negative count rather than failing.
  return t.secs() * 1000 + static_cast<int64_t>(t.subsec_nanos() / 1'000'000);
}

// Fills the entries in the order the calls are made; an absent value still gives its entry.
class Record {
 public:
  // Every datum carries its list, empty or not.
  Record(MetricDatum& d) : d_(d) { d_.metadata.emplace(); }
  // The other text calls end here, so the rule that an absent value becomes the empty text stands
  // in one place for them. An absent text and a present but empty one look the same in the datum.
  Record& text(const char* key, std::optional<std::string>&& v) {
    d_.metadata->push_back(MetadataEntry{key, v ? std::move(*v) : std::string()});
    return *this;
  }
  Record& text(const char* key, std::string&& v) {
    // The explicit optional selects the overload above; passing the moved string alone would pick
    // this same overload again and recurse without end.
    return text(key, std::optional<std::string>(std::move(v)));
  }
  // Three outcomes: "true", "false", and the empty text for unknown. A plain bool converts to a
  // set optional, so it never gives the empty text.
  Record& flag(const char* key, std::optional<bool> v) {
    d_.metadata->push_back(MetadataEntry{key, v ? (*v ? "true" : "false") : ""});
    return *this;
  }
  // Zero is written as "0" and stays distinct from an absent number, which is written as the empty
  // text.
  Record& integer(const char* key, std::optional<int64_t> v) {
    d_.metadata->push_back(MetadataEntry{key, v ? std::to_string(*v) : std::string()});
    return *this;
  }
  Record& none(const char* key) { return text(key, std::nullopt); }

 private:
  // Borrowed, not owned: the datum must outlive the record, and its list must stay in place, since
  // the calls append without checking for it.
  MetricDatum& d_;
};

// Brings unsigned counts to the signed type that integer() takes, keeping absent as absent. Values
// below 2^63 are unchanged; 2^64 - 1 would become -1.
std::optional<int64_t> as_signed(std::optional<uint64_t> v) {
  if (!v) return std::nullopt;
  return static_cast<int64_t>(*v);  // bit for bit: 2^63 and above go negative
}

// The enum texts are views, and a view does not convert to a string implicitly, so the copy has to
// be spelled out before it can go to Record::text.
std::string owned(std::string_view s) { return std::string(s); }

}  // namespace

// Callable only on an rvalue, because the strings are moved out of the event; its text fields must
// not be relied on afterwards.
MetricDatum Event::into_metric_datum(bool in_vantlet) && {
  MetricDatum d;
  d.value = 1.0;
  // An event without a creation time gets the time of this conversion, which may be later than
  // what it reports.
  d.epoch_timestamp = millis_since_epoch(created_time.value_or(base::SystemTime::now()));
  Record r(d);
  // Taken out once and moved on by whichever branch runs. As a single branch runs per call, the
  // text cannot be moved twice.
  std::optional<std::string> url = std::move(credential_start_url);
  // Writes the four terminal and shell entries for kinds that have all four fields. It returns
  // nothing, so callers end their chain before it and start a new one after it; its place between
  // the two fixes the place of the entries.
  auto term = [&r](auto& e) {
    r.text("driftquillterminal_terminal", std::move(e.terminal))
        .text("driftquillterminal_terminalVersion", std::move(e.terminal_version))
        .text("driftquillterminal_shell", std::move(e.shell))
        .text("driftquillterminal_shellVersion", std::move(e.shell_version));
  };
  using namespace events;
  // Each kind gets its own instance of the lambda, and if constexpr drops the other branches from
  // it, so a branch may name fields that only its own kind has.
  std::visit(
      [&](auto& e) {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, UserLoggedIn>) {
          d.metric_name = "driftquillterminal_userLoggedIn";
          r.text("credentialStartUrl", std::move(url)).flag("driftquillterminal_inVantlet", in_vantlet);
        } else if constexpr (std::is_same_v<K, RefreshCredentials>) {
          d.metric_name = "driftquillterminal_refreshCredentials";
          r.text("credentialStartUrl", std::move(url))
              .text("requestId", std::move(e.request_id))
              .text("oauthFlow", std::move(e.oauth_flow))
              .text("result", owned(text(e.result)))
              .text("reason", std::move(e.reason))
              .flag("driftquillterminal_inVantlet", in_vantlet);
        } else if constexpr (std::is_same_v<K, CompletionInserted>) {
          d.metric_name = "driftquillterminal_completionInserted";
          // The version keys are sent empty here, so the terminal and shell entries are written
          // out singly in the same order that term() uses.
          r.text("credentialStartUrl", std::move(url))
              .text("driftquillterminal_terminal", std::move(e.terminal))
              .none("driftquillterminal_terminalVersion")
              .text("driftquillterminal_shell", std::move(e.shell))
              .none("driftquillterminal_shellVersion")
              .text("driftquillterminal_command", std::move(e.command))
              .none("driftquillterminal_duration")
              .flag("driftquillterminal_inVantlet", in_vantlet);
        } else if constexpr (std::is_same_v<K, InlineShellCompletionActioned>) {
          d.metric_name = "driftquillterminal_inlineShellActioned";
          r.text("credentialStartUrl", std::move(url));
          term(e);
          // Only Accept counts as accepted. Discard, Empty and Reject all give "false" and are
          // told apart by the suggestionState entry, which uses the upper-case text, such as
          // "REJECT".
          r.none("driftquillterminal_duration")
              .flag("driftquillterminal_accepted", e.suggestion_state == SuggestionState::Accept)
              .integer("driftquillterminal_typedCount", e.edit_buffer_len)
              .integer("driftquillterminal_suggestedCount", e.suggested_chars_len)
              .text("driftquillterminal_suggestionState", owned(upper_text(e.suggestion_state)))
              .flag("driftquillterminal_inVantlet", in_vantlet);
        } else if constexpr (std::is_same_v<K, TranslationActioned>) {
          d.metric_name = "driftquillterminal_translationActioned";
          r.text("credentialStartUrl", std::move(url));
          term(e);
          // Both timing keys are sent with empty values, whatever the event holds.
          r.none("driftquillterminal_duration")
              .none("driftquillterminal_timeToSuggestion")
              .flag("driftquillterminal_accepted", e.suggestion_state == SuggestionState::Accept)
              .flag("driftquillterminal_inVantlet", in_vantlet);
        } else if constexpr (std::is_same_v<K, CliSubcommandExecuted>) {
          d.metric_name = "driftquillterminal_cliSubcommandExecuted";
          r.text("credentialStartUrl", std::move(url));
          term(e);
          r.text("driftquillterminal_subcommand", std::move(e.subcommand))
              .flag("driftquillterminal_inVantlet", in_vantlet);
        } else if constexpr (std::is_same_v<K, DoctorCheckFailed>) {
          d.metric_name = "driftquillterminal_doctorCheckFailed";
          r.text("credentialStartUrl", std::move(url));
          term(e);
          r.text("driftquillterminal_doctorCheck", std::move(e.doctor_check))
              .flag("driftquillterminal_inVantlet", in_vantlet);
        } else if constexpr (std::is_same_v<K, DashboardPageViewed>) {
          d.metric_name = "driftquillterminal_dashboardPageViewed";
          // No inVantlet entry is written for this kind, so the in_vantlet argument has no effect
          // on it.
          r.text("credentialStartUrl", std::move(url)).text("driftquillterminal_route", std::move(e.route));
        } else if constexpr (std::is_same_v<K, MenuBarActioned>) {
          d.metric_name = "driftquillterminal_menuBarActioned";
          r.text("credentialStartUrl", std::move(url))
              .text("driftquillterminal_menuBarItem", std::move(e.menu_bar_item));
        } else if constexpr (std::is_same_v<K, YebUserMigrated>) {
          d.metric_name = "driftquillterminal_yebUserMigrated";
          r.text("credentialStartUrl", std::move(url));
        } else if constexpr (std::is_same_v<K, ChatStart> || std::is_same_v<K, ChatEnd>) {
          // Both kinds share their entries and differ only in the metric name. The conversation id
          // comes before the start URL here, unlike in the tool use metric below.
          d.metric_name = std::is_same_v<K, ChatStart> ? "belvaney_startChat" : "belvaney_endChat";
          r.text("belvaneyConversationId", std::move(e.conversation_id))
              .text("credentialStartUrl", std::move(url))
              .flag("driftquillterminal_inVantlet", in_vantlet);
        } else if constexpr (std::is_same_v<K, ChatAddedMessage>) {
          d.metric_name = "driftquillterminal_addChatMessage";
          r.text("belvaneyConversationId", std::move(e.conversation_id))
              .text("credentialStartUrl", std::move(url))
              .flag("driftquillterminal_inVantlet", in_vantlet)
              .integer("driftquillterminal_contextFileLength", as_signed(e.context_file_length));
        } else if constexpr (std::is_same_v<K, MigrateClientId>) {
          d.metric_name = "driftquillterminal_migrateOldClientId";
          r.text("credentialStartUrl", std::move(url))
              .text("driftquillterminal_oldClientId", std::move(e.old_client_id));
        } else if constexpr (std::is_same_v<K, ToolUseSuggested>) {
          d.metric_name = "driftquillterminal_toolUseSuggested";
          // The flags are independent of each other: a suggestion can be accepted while its
          // success is still unknown, which sends an empty toolUseIsSuccess. The sizes and the
          // latency pass through as_signed, so a measured 0 is sent as "0" and a missing measure
          // as the empty text.
          r.text("credentialStartUrl", std::move(url))
              .text("belvaneyConversationId", std::move(e.conversation_id))
              .text("driftquillterminal_utteranceId", std::move(e.utterance_id))
              .text("driftquillterminal_userInputId", std::move(e.user_input_id))
              .text("driftquillterminal_toolUseId", std::move(e.tool_use_id))
              .text("driftquillterminal_toolName", std::move(e.tool_name))
              .flag("driftquillterminal_isToolUseAccepted", e.is_accepted)
              .flag("driftquillterminal_isToolValid", e.is_valid)
              .flag("driftquillterminal_toolUseIsSuccess", e.is_success)
              .flag("driftquillterminal_isCustomTool", e.is_custom_tool)
              .integer("driftquillterminal_customToolInputTokenSize", as_signed(e.input_token_size))
              .integer("driftquillterminal_customToolOutputTokenSize", as_signed(e.output_token_size))
              .integer("driftquillterminal_customToolLatency", as_signed(e.custom_tool_call_latency));
        } else if constexpr (std::is_same_v<K, McpServerInit>) {
          // This metric carries no start URL.
          d.metric_name = "driftquillterminal_mcpServerInit";
          r.text("belvaneyConversationId", std::move(e.conversation_id))
              .text("driftquillterminal_mcpServerInitFailureReason", std::move(e.init_failure_reason))
              .integer("driftquillterminal_toolsPerMcpServer", as_signed(e.number_of_tools));
        } else if constexpr (std::is_same_v<K, DidSelectProfile> || std::is_same_v<K, ProfileState>) {
          constexpr bool select = std::is_same_v<K, DidSelectProfile>;
          d.metric_name = select ? "belvaney_didSelectProfile" : "belvaney_profileState";
          // This branch alone sets passive; the others leave the datum's default.
          d.passive = true;
          r.text("source", owned(text(e.source)))
              .text("belvaneYProfileRegion", std::move(e.belvaney_profile_region))
              .text("result", owned(text(e.result)))
              .text("ssoRegion", std::move(e.sso_region))
              .text("credentialStartUrl", std::move(url));
          // The test is done at compile time because this branch also serves ProfileState;
          // profile_count is named for DidSelectProfile only.
          if constexpr (select) r.integer("profileCount", e.profile_count);
        } else if constexpr (std::is_same_v<K, AuthFailed>) {
          // Whether the process runs in the shell is never reported with a failed sign-in.
          d.metric_name = "driftquillterminal_authFailed";
          // The key is kept with an empty value instead of being left out, so its place among the
          // entries holds.
          r.text("credentialStartUrl", std::move(url))
              .flag("driftquillterminal_inVantlet", std::nullopt)
              .text("driftquillterminal_authMethod", std::move(e.auth_method))
              .text("oauthFlow", std::move(e.oauth_flow))
              .text("driftquillterminal_errorType", std::move(e.error_type))
              .text("driftquillterminal_errorCode", std::move(e.error_code));
        } else {
          // The condition depends on K, so it fails only when this branch is compiled for some
          // kind. A kind added to EventType without a branch above therefore stops the build
          // instead of sending a datum without a name.
          static_assert(!sizeof(K), "every event kind has its metric");
        }
      },
      ty);
  return d;
}

}  // namespace yeb_telemetry_core
