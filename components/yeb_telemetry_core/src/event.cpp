/*
 * Gives the event enums the texts used in metrics, and builds and prints events. The text
 * functions index a static table by the enumerator's number, so a table's order must follow the
 * enum's numbering from zero, and a new enumerator needs its text at the matching place. The
 * returned views point at literals and stay valid for good.
 */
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

namespace events {}  // namespace events

Event Event::new_(EventType ty) { return Event{base::SystemTime::now(), std::nullopt, std::move(ty)}; }

void Event::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Event");
  s.field("created_time", created_time).field("credential_start_url", credential_start_url);
  // visit unwraps the variant, so the held kind itself is printed as the field.
  std::visit([&](const auto& kind) { s.field("ty", kind); }, ty);
  s.finish();
}

}  // namespace yeb_telemetry_core
