/*
 * Turns the hooks sent by a shell session into notifications for subscribed web pages and into
 * show and hide events for the autocomplete window. Except for an intercepted key, a hook first
 * updates its session and then builds a notification from the hook and the session id. Most go out
 * through broadcast, which finds the subscribers and posts to the event loop; the edit buffer hook
 * collects the events itself and adds its own before posting. Handlers give no answer on success
 * and an error when delivery fails, but the prompt hook only logs such failures.
 */
#include "yeb_desktop/handlers/remote_ipc.h"

#include "base/log.h"

namespace yeb_desktop::handlers::remote_ipc {

namespace {

namespace we = core::event::window_event;
using yeb_remote_ipc::yebterm::DateTime;
using yeb_remote_ipc::yebterm::YebtermSession;
using NoAnswer = std::optional<yeb_remote_ipc::remote::Clientbound::Response>;

base::BoxError loop_closed() { return base::BoxError(base::StringError("event loop closed")); }
base::BoxError boxed(const webview::NotificationError& e) {
  return base::BoxError(base::StringError(e.display()));
}

// Empty text counts as blank. Only ASCII white space is recognised, so a line holding a
// non-breaking space counts as text and keeps the window shown.
bool blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// A template because each hook is its own message type with the same context accessors. Without a
// context there is no process, and the caller leaves its field unset. Inside a context the fields
// are not checked, so a missing pid reads as 0.
template <class Hook>
std::optional<::yeb::Process> process_from(const Hook& h) {
  if (!h.has_context()) return std::nullopt;
  ::yeb::Process p;
  p.set_pid(h.context().pid());
  p.set_executable(h.context().process_name());
  p.set_directory(h.context().current_working_directory());
  return p;
}

}  // namespace

// Converts a byte offset in UTF-8 text to a count of UTF-16 units, the unit of JavaScript strings.
// In "é😀" (2 + 4 bytes), offset 6 gives 1 + 2 = 3, while offset 3 falls inside the second
// character and gives nothing.
std::optional<int32_t> utf16_cursor(std::string_view text, int64_t byte_offset) {
  // The sign is tested first because a negative offset would turn into a huge unsigned number. An
  // offset equal to the size is valid and means the end of the text.
  if (byte_offset < 0 || static_cast<uint64_t>(byte_offset) > text.size()) return std::nullopt;
  const auto end = static_cast<std::size_t>(byte_offset);
  // Inside a character: a continuation byte follows the cut.
  if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) return std::nullopt;
  int32_t units = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Continuation bytes add nothing; each character is counted once, at its lead byte.
    if ((b & 0xC0) == 0x80) continue;
    // A lead byte of 0xF0 or more starts a four-byte character, which lies above U+FFFF and takes
    // a surrogate pair in UTF-16.
    units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

base::Result<void, webview::NotificationError> RemoteHook::broadcast(webview::NotificationType type,
                                                                     const ::yeb::Notification& n) {
  return notifications_->broadcast_notification_all(type, n, proxy_);
}

// Takes the hook by value because its text and context are moved out. The session update, the
// blank test and the cursor conversion all read the text, so they must stay ahead of that move.
base::Task<RemoteHook::HookResult> RemoteHook::edit_buffer(::local::EditBufferHook hook, Session session) {
  const auto now = DateTime::now_local();
  (void)session.with_update([&](YebtermSession& s) { return s.apply_edit_buffer(hook, now); });
  const bool shown = !blank(hook.text());
  ::yeb::Notification n;
  auto* e = n.mutable_edit_buffer_notification();
  e->set_session_id(session.id().to_string());
  // An offset outside the text or inside a character leaves the cursor unset, and the notification
  // is still sent.
  if (auto cursor = utf16_cursor(hook.text(), hook.cursor())) e->set_cursor(*cursor);
  // The session keeps its own copy; the hook's text and context are not needed after this.
  e->set_buffer(std::move(*hook.mutable_text()));
  // Ownership of the context passes from the hook to the notification, so it is neither copied nor
  // freed twice.
  if (hook.has_context()) e->set_allocated_context(hook.release_context());
  // With no subscriber the list is empty, yet the window events below are still added and sent. An
  // encoding error returns before that, so the window then keeps its state.
  auto events = notifications_->notification_events(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, n);
  if (!events) co_return base::err(boxed(events.error()));
  // The notification, the position update and the visibility change reach the loop in one hand-off.
  if (shown) {
    // The position update is queued ahead of Show, so the loop gets it first.
    events->push_back(core::event::PlatformBoundEvent{core::platform::platform_event::EditBufferChanged{}});
    events->push_back(core::event::Event::window(core::webview::autocomplete_id(), we::Show{}));
  } else {
    events->push_back(core::event::Event::window(core::webview::autocomplete_id(), we::Hide{}));
  }
  if (!proxy_.send_events(std::move(*events))) co_return base::err(loop_closed());
  co_return NoAnswer{};
}

// Passes the key's action to subscribed pages. The session is not used, so the parameter has no
// name.
base::Task<RemoteHook::HookResult> RemoteHook::intercepted_key(::local::InterceptedKeyHook hook, Session) {
  BASE_DEBUG(TARGET, "Intercepted Key Action", base::log::f("action", hook.action()));
  ::yeb::Notification n;
  auto* k = n.mutable_keybinding_pressed_notification();
  k->set_action(hook.action());
  if (hook.has_context()) *k->mutable_context() = hook.context();
  if (auto r = broadcast(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED, n); !r) {
    co_return base::err(boxed(r.error()));
  }
  co_return NoAnswer{};
}

// Sends up to two notifications, the changed location first and then the returned prompt. Failures
// are only logged, so a failed location broadcast does not hold back the prompt one.
base::Task<RemoteHook::HookResult> RemoteHook::prompt(::local::PromptHook hook, Session session) {
  // Points into hook, which is this coroutine's own copy and so lives as long as the pointer is
  // used. Null means that the hook had no context.
  const ::yeb_common::ShellContext* ctx = hook.has_context() ? &hook.context() : nullptr;
  auto change = session.with([&](YebtermSession& s) { return s.apply_prompt(ctx); });
  const std::string id = session.id().to_string();
  if (change && change->cwd_changed) {
    ::yeb::Notification n;
    auto* l = n.mutable_location_changed_notification();
    l->set_session_id(id);
    if (ctx && ctx->has_hostname()) l->set_host_name(ctx->hostname());
    // The directory comes from the change reported by the session, not straight from the hook, and
    // stays unset when the change names none.
    if (change->new_cwd) l->set_directory(*change->new_cwd);
    if (auto r = broadcast(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE, n); !r) {
      BASE_ERROR(TARGET, "Failed to broadcast LocationChangedNotification",
                 base::log::disp("err", r.error()));
    }
  }
  ::yeb::Notification n;
  auto* p = n.mutable_shell_prompt_returned_notification();
  p->set_session_id(id);
  if (auto shell = process_from(hook)) *p->mutable_shell() = std::move(*shell);
  if (auto r = broadcast(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, n); !r) {
    BASE_ERROR(TARGET, "Failed to broadcast ShellPromptReturnedNotification",
               base::log::disp("err", r.error()));
  }
  co_return NoAnswer{};
}

// Records the context, hides the autocomplete window as a command starts, and then reports the new
// process. If the loop is closed, it returns before building the notification.
base::Task<RemoteHook::HookResult> RemoteHook::pre_exec(::local::PreExecHook hook, Session session) {
  const ::yeb_common::ShellContext* ctx = hook.has_context() ? &hook.context() : nullptr;
  (void)session.with_update([&](YebtermSession& s) { s.apply_context(ctx); });
  if (!proxy_.send_event(core::event::Event::window(core::webview::autocomplete_id(), we::Hide{}))) {
    co_return base::err(loop_closed());
  }
  ::yeb::Notification n;
  auto* p = n.mutable_process_change_notification();
  p->set_session_id(session.id().to_string());
  if (auto process = process_from(hook)) *p->mutable_new_process() = std::move(*process);
  if (auto r = broadcast(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED, n); !r) {
    co_return base::err(boxed(r.error()));
  }
  co_return NoAnswer{};
}

// Reports a finished command to the pages. Optional fields are copied only when the hook has them,
// so an unknown value is not mistaken for an empty one.
base::Task<RemoteHook::HookResult> RemoteHook::post_exec(::local::PostExecHook hook, Session session) {
  const ::yeb_common::ShellContext* ctx = hook.has_context() ? &hook.context() : nullptr;
  (void)session.with_update([&](YebtermSession& s) { s.apply_context(ctx); });
  ::yeb::Notification n;
  auto* h = n.mutable_history_updated_notification();
  if (hook.has_command()) h->set_command(hook.command());
  if (ctx) {
    if (ctx->has_process_name()) h->set_process_name(ctx->process_name());
    if (ctx->has_current_working_directory())
      h->set_current_working_directory(ctx->current_working_directory());
    if (ctx->has_hostname()) h->set_hostname(ctx->hostname());
  }
  h->set_session_id(session.id().to_string());
  // An exit code of 0 is a real result, so it is sent when present and left unset when the shell
  // gave none.
  if (hook.has_exit_code()) h->set_exit_code(hook.exit_code());
  if (auto r = broadcast(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED, n); !r) {
    co_return base::err(boxed(r.error()));
  }
  co_return NoAnswer{};
}

}  // namespace yeb_desktop::handlers::remote_ipc
