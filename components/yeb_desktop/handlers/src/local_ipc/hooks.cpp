// The desktop socket's hooks: one-way notices, never answered.

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "yeb_desktop/handlers/local_ipc.h"

namespace yeb_desktop::handlers::local_ipc {

namespace {

namespace we = core::event::window_event;

// Hides the autocomplete window whenever focus moves. The result is false when the loop did not
// take the event.
bool focus_change(Shared& s) {
  return s.proxy.send_event(core::event::Event::window(core::webview::autocomplete_id(), we::Hide{}))
      .has_value();
}

// With no apps named, the event goes to all windows; otherwise one event is sent per named window.
// The first failed send stops the loop, and the events already sent are not taken back.
bool page_event(Shared& s, const ::local::EventHook& h) {
  // An absent payload stays absent and does not become an empty string, so the two remain
  // distinct.
  we::Event e{h.event_name(), h.has_payload() ? std::optional(h.payload()) : std::nullopt};
  if (h.apps().empty()) return s.proxy.send_event(core::event::Event::all(std::move(e))).has_value();
  for (const auto& app : h.apps()) {
    // The event is copied on each round because the next window needs it too.
    if (!s.proxy.send_event(core::event::Event::window(core::webview::WindowId(app), e))) return false;
  }
  return true;
}

// Places the autocomplete window relative to the caret. An origin that is missing, or is anything
// but bottom left, counts as top left. Only the position is set in the geometry, and a failed send
// is ignored.
void caret_position(Shared& s, const ::local::CaretPositionHook& h) {
  core::webview::RelativeToCaret rule;
  rule.caret_position = core::webview::LogicalPosition{h.x(), h.y()};
  rule.caret_size = core::webview::LogicalSize{h.width(), h.height()};
  rule.origin = h.has_origin() && h.origin() == ::local::CaretPositionHook::ORIGIN_BOTTOM_LEFT
                    ? core::webview::CaretOrigin::BottomLeft
                    : core::webview::CaretOrigin::TopLeft;
  we::UpdateWindowGeometry g;
  g.position = core::webview::WindowPosition{rule};
  (void)s.proxy.send_event(core::event::Event::window(core::webview::autocomplete_id(), std::move(g)));
}

void clear_autocomplete_cache(Shared& s, const ::local::ClearAutocompleteCacheHook& h) {
  std::string payload;
  // The payload is a JSON array as text: the names git and npm become ["git","npm"], and an empty
  // list becomes []. dump throws on text that is not UTF-8, in which case the hook is logged and
  // no event is sent.
  try {
    payload = nlohmann::json(std::vector<std::string>(h.clis().begin(), h.clis().end())).dump();
  } catch (const std::exception& e) {
    BASE_ERROR(TARGET, std::string("Error processing hook: ") + e.what());
    return;
  }
  if (auto sent = s.proxy.send_event(
          core::event::Event::window(core::webview::autocomplete_id(), we::Event{"clear-cache", payload}));
      !sent) {
    BASE_ERROR(TARGET, "Error processing hook: " + base::debug(sent.error()));
  }
}

}  // namespace

// False comes only from a focus change or page event that the loop did not take. The other hooks
// return true, even if their own send failed.
bool run_hook(const ::local::Hook& hook, Shared& s) {
  using H = ::local::Hook;
  switch (hook.hook_case()) {
    case H::kKeyboardFocusChanged:
    case H::kFocusChange:
      return focus_change(s);
    case H::kEvent:
      return page_event(s, hook.event());
    case H::kCaretPosition:
      caret_position(s, hook.caret_position());
      return true;
    case H::kClearAutocompleteCache:
      clear_autocomplete_cache(s, hook.clear_autocomplete_cache());
      return true;
    // Accepted without any action or log line.
    case H::kFileChanged:
    case H::kFocusedWindowData:
      return true;
    case H::HOOK_NOT_SET:
      BASE_WARN(TARGET, "Received unknown or empty hook");
      return true;
    case H::kEditBuffer:
    case H::kInit:
    case H::kPrompt:
    case H::kPreExec:
    case H::kPostExec:
    case H::kTmuxPaneChanged:
    case H::kOpenedSshConnection:
    case H::kCallback:
    case H::kIntegrationReady:
    case H::kHide:
    case H::kInterceptedKey:
      // The shims send these on the remote socket now.
      BASE_WARN(TARGET, "received legacy hook `" + H::descriptor()->name() + "`");
      return true;
  }
  // Reached only when the hook case is a value that the switch does not list.
  BASE_WARN(TARGET, "Received unknown or empty hook");
  return true;
}

}  // namespace yeb_desktop::handlers::local_ipc
