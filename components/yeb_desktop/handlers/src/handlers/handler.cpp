/*
 * Carries out the page requests that need native work: moving and showing windows, typing into
 * terminal sessions, keeping notification subscriptions and signing out. Most methods check the
 * request, then hand an event to the loop's proxy or a command to a terminal session, and answer
 * with success or an error text. Positioning a window also waits for the geometry result to come
 * back over a channel. The methods share the services in s_, some of which the constructor fills
 * in when the caller left them empty.
 */
#include "yeb_desktop/handlers/handler.h"

#include <array>

#include "base/log.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "yeb_desktop/handlers/process.h"
#include "yeb_desktop/handlers/user.h"
#include "yeb_proto/text_form.h"

namespace yeb_desktop::handlers {

// Each flag has its own lock, so reading one does not wait for a writer of the other.
bool InterceptState::intercept_bound_keystrokes() const {
  std::shared_lock lk(bound_mu_);
  return bound_;
}
bool InterceptState::intercept_global_keystrokes() const {
  std::shared_lock lk(global_mu_);
  return global_;
}
void InterceptState::set_intercept_bound_keystrokes(bool v) {
  std::unique_lock lk(bound_mu_);
  bound_ = v;
}
void InterceptState::set_intercept_global_keystrokes(bool v) {
  std::unique_lock lk(global_mu_);
  global_ = v;
}
// Reads through the getters, which lock one after the other, so the printed pair may mix two
// moments when a writer runs in between.
void InterceptState::debug_fmt(base::Formatter& f) const {
  f.debug_struct("InterceptState")
      .field("intercept_bound_keystrokes", intercept_bound_keystrokes())
      .field("intercept_global_keystrokes", intercept_global_keystrokes())
      .finish();
}

}  // namespace yeb_desktop::handlers

namespace yeb_desktop::handlers {

namespace {

namespace we = core::event::window_event;
namespace R = yeb_desktop_api::RequestResultImpl;
using base::log::dbg;
using base::log::disp;
using core::webview::WindowId;
using yeb_desktop_api::RequestResult;
using yeb_desktop_api::page_requests::Error;
using yeb_remote_ipc::yebterm::SessionId;
using yeb_remote_ipc::yebterm::YebtermCommand;
using yeb_remote_ipc::yebterm::YebtermSession;

// Requests can carry whole file contents and tokens: the logged text is the redacting text form,
// capped.
std::string request_text(const google::protobuf::Message& m) {
  constexpr std::size_t LIMIT = 1024;
  // The redacting form is made from the whole message first and cut afterwards, so the cut cannot
  // hide a field from redaction.
  return base::utf8::clip_for_log(yeb_proto::text_form(m), LIMIT);
}

base::log::Field request_field(const google::protobuf::Message& m) { return {"request", request_text(m)}; }

}  // namespace

// The number is the index into the table, so the order of the names matters: 3 gives
// NotifyOnPrompt. A number outside the table, such as 13 or -1, is written as digits.
std::string notification_type_name(int type) {
  static constexpr std::array<const char*, 13> NAMES = {"All",
                                                        "NotifyOnEditbuffferChange",
                                                        "NotifyOnSettingsChange",
                                                        "NotifyOnPrompt",
                                                        "NotifyOnLocationChange",
                                                        "NotifyOnProcessChanged",
                                                        "NotifyOnKeybindingPressed",
                                                        "NotifyOnFocusChanged",
                                                        "NotifyOnHistoryUpdated",
                                                        "NotifyOnApplicationUpdateAvailable",
                                                        "NotifyOnLocalStateChanged",
                                                        "NotifyOnEvent",
                                                        "NotifyOnAccessibilityChange"};
  if (type >= 0 && static_cast<std::size_t>(type) < NAMES.size())
    return NAMES[static_cast<std::size_t>(type)];
  return std::to_string(type);
}

// Only services left empty are replaced, so the methods use these four without a null test. The
// terminal sessions and the notification state get no default here, and the methods that use them
// dereference them unchecked, so the caller must supply them.
EventHandler::EventHandler(NativeShared shared) : s_(std::move(shared)) {
  if (!s_.intercept) s_.intercept = std::make_shared<InterceptState>();
  if (!s_.onboarding) s_.onboarding = onboarding::stand_in_services();
  if (!s_.sign_out) {
    s_.sign_out = []() -> base::Task<void> {
      // Kept as a local because sign_out takes its dependencies by reference and they must live
      // until the await ends. The returned failures are dropped here, as sign_out has already
      // logged each one.
      auto deps = user::SignOutDeps::process_defaults();
      (void)co_await user::sign_out(deps);
    };
  }
  if (!s_.keybindings) {
    s_.keybindings = []() -> base::Result<std::vector<yeb_settings::keybindings::KeyBinding>, std::string> {
      // Loaded anew on each call rather than once in the constructor, so a later call sees
      // settings changed in between.
      auto k = yeb_settings::keybindings::KeyBindings::load_from_settings("autocomplete");
      if (!k) return base::err(k.error().display());
      return std::move(k->bindings);
    };
  }
}

base::Task<RequestResult> EventHandler::onboarding(Wrapped<::yeb::OnboardingRequest> w) {
  co_return co_await onboarding::onboarding(static_cast<int>(w.request.action()), s_.proxy, *s_.onboarding);
}

// The answer does not wait for the window to act on the event.
base::Task<RequestResult> EventHandler::drag_window(Wrapped<::yeb::DragWindowRequest> w) {
  BASE_DEBUG(TARGET, "Window Drag Request", request_field(w.request),
             base::log::Field{"window_id", w.context.origin});
  (void)s_.proxy.send_event(core::event::Event::window(WindowId(w.context.origin), we::Drag{}));
  co_return R::success();
}

base::Task<RequestResult> EventHandler::window_focus(Wrapped<::yeb::WindowFocusRequest> w) {
  BASE_DEBUG(TARGET, "Window Focus Request", request_field(w.request),
             base::log::Field{"window_id", w.context.origin});
  // Only an explicit request to return focus is refused; a request without a type shows the window
  // like the remaining types.
  if (w.request.has_type() && w.request.type() == ::yeb::FOCUS_ACTION_RETURN_FOCUS)
    co_return "ReturnFocus not implemented";
  (void)s_.proxy.send_event(core::event::Event::window(WindowId(w.context.origin), we::Show{}));
  co_return R::success();
}

base::Task<RequestResult> EventHandler::position_window(Wrapped<::yeb::PositionWindowRequest> w) {
  const auto& r = w.request;
  BASE_DEBUG(TARGET, "Position Window Request", request_field(r),
             base::log::Field{"window_id", w.context.origin});
  if (!r.has_size()) co_return "PositionWindowRequest must have a size";
  // A width or height of exactly 1 asks for the window to be hidden: 1 by 300 hides it, 2 by 300
  // shows it.
  const bool hides = r.size().width() == 1.0F || r.size().height() == 1.0F;
  // The autocomplete window is not placed while the most recent session reports preexec, but a
  // hiding request still passes, so the window can be put away at that time. No session, no
  // context or no preexec value counts as not active.
  if (w.context.origin == core::webview::AUTOCOMPLETE_ID_TEXT && !hides) {
    bool preexec = false;
    if (auto recent = s_.yebterm->most_recent()) {
      preexec = (*recent)->context && (*recent)->context->has_preexec() && (*recent)->context->preexec();
    }
    if (preexec) co_return "Cannot position autocomplete window while preexec is active";
  }
  if (!r.has_anchor()) co_return "PositionWindowRequest must have an anchor";
  auto [tx, rx] = base::mpsc::unbounded_channel<core::event::WindowGeometryResult>();
  const bool dry_run = r.has_dryrun() && r.dryrun();
  we::UpdateWindowGeometry update;
  update.size = core::webview::LogicalSize{static_cast<double>(r.size().width()),
                                           static_cast<double>(r.size().height())};
  // Only the vertical offset is shifted: an anchor of (10, 20) goes to the window as (10, 25).
  const float y = r.anchor().y() + 5.0F;
  update.anchor = core::webview::LogicalSize{static_cast<double>(r.anchor().x()), static_cast<double>(y)};
  update.dry_run = dry_run;
  // The sender moves into the event and none is kept here. If the event is dropped unanswered, the
  // channel closes and the receive below yields nothing instead of waiting on.
  update.tx = std::move(tx);
  std::vector<core::event::WindowEvent> events;
  events.emplace_back(std::move(update));
  // A dry run sends the geometry update alone, so the page learns the result without the window
  // being shown or hidden. Otherwise the update stands ahead of Show or Hide in the batch.
  if (!dry_run) {
    if (hides) {
      events.emplace_back(we::Hide{});
    } else {
      events.emplace_back(we::Show{});
    }
  }
  (void)s_.proxy.send_event(
      core::event::Event::window(WindowId(w.context.origin), we::Batch{std::move(events)}));
  // Suspends until whoever handles the update answers through the sender it carries.
  auto result = co_await rx.recv();
  if (!result) co_return "unable to determine is_above and is_clipped";
  co_return R::reply([&](::yeb::ServerOriginatedMessage& m) {
    auto* p = m.mutable_position_window_response();
    p->set_is_above(result->is_above);
    p->set_is_clipped(result->is_clipped);
  });
}

// Builds the command first, then finds the session by its id and sends it there. Plain text sets
// the insertion only, while an update copies just the fields present, so absent ones keep the
// command's defaults.
base::Task<RequestResult> EventHandler::insert_text(Wrapped<::yeb::InsertTextRequest> w) {
  const auto& r = w.request;
  YebtermCommand::InsertText insert;
  switch (r.type_case()) {
    case ::yeb::InsertTextRequest::kText:
      insert.insertion = r.text();
      break;
    case ::yeb::InsertTextRequest::kUpdate: {
      const auto& u = r.update();
      if (u.has_insertion()) insert.insertion = u.insertion();
      if (u.has_deletion()) insert.deletion = static_cast<uint64_t>(u.deletion());
      if (u.has_offset()) insert.offset = u.offset();
      if (u.has_immediate()) insert.immediate = u.immediate();
      if (u.has_insertion_buffer()) insert.insertion_buffer = u.insertion_buffer();
      break;
    }
    case ::yeb::InsertTextRequest::TYPE_NOT_SET:
      co_return R::error("InsertTextRequest expects a request type");
  }
  if (!r.has_terminal_session_id()) co_return "terminal_session_id is required";
  auto id = base::parse_uuid(r.terminal_session_id());
  if (!id) co_return Error("terminal_session_id is not a valid UUID: " + id.error().display());
  // Takes a copy of the session's sender, so the send below happens after the access to the
  // session has ended. An empty result means that no session was found for this id.
  auto sender = s_.yebterm->with(SessionId(*id), [](YebtermSession& s) { return s.command_sender; });
  if (!sender) co_return R::error("No yebterm sessions");
  if (auto sent = sender->send(YebtermCommand{std::move(insert)}); !sent)
    co_return Error("Failed sending command to yebterm session: " + sent.error().display());
  co_return R::success();
}

base::Task<RequestResult> EventHandler::notification(Wrapped<::yeb::NotificationRequest> w) {
  const auto& r = w.request;
  // A kind the page interface does not know cannot be acted on.
  if (!r.has_type() || !::yeb::NotificationType_IsValid(r.type()))
    co_return R::error("Unknown notification type " + std::to_string(static_cast<int>(r.type())));
  const auto type = r.type();
  // A request that leaves the field out subscribes; only an explicit false unsubscribes.
  const bool subscribe = !r.has_subscribe() || r.subscribe();
  const WindowId window(w.context.origin);
  if (subscribe) {
    // The All kind is accepted for unsubscribing only.
    if (type == ::yeb::NOTIFICATION_TYPE_ALL) co_return R::error("Cannot subscribe to All notification type");
    // The id of this request is stored with the subscription, because later notifications are
    // delivered as replies to it. A second subscription to the same kind is refused.
    if (!s_.notifications->window(window)->try_insert(type, w.id, w.context.page_load))
      co_return R::error("Already subscribed to notification type " + notification_type_name(type));
    co_return R::success();
  }
  // Looks the window up without creating an entry, so unsubscribing in a window that never
  // subscribed leaves nothing behind.
  auto entry = s_.notifications->find(window);
  // Clearing all kinds succeeds even when there was nothing to clear, unlike removing a single
  // kind, which must be subscribed.
  if (type == ::yeb::NOTIFICATION_TYPE_ALL) {
    if (entry) entry->clear();
    co_return R::success();
  }
  if (!entry || !entry->contains(type))
    co_return R::error("Not subscribed notification type " + notification_type_name(type));
  entry->remove(type);
  co_return R::success();
}

base::Task<void> EventHandler::user_logged_in_callback(yeb_desktop_api::RequestContext) {
  // There is no reply to carry a failure here, so a closed loop is only logged.
  if (auto r = s_.proxy.send_event(core::event::event_kind::ReloadTray{true}); !r)
    BASE_ERROR(TARGET, "Unable to send event on user log in", dbg("err", r.error()));
  co_return;
}

base::Task<RequestResult> EventHandler::update_application_properties(
    Wrapped<::yeb::UpdateApplicationPropertiesRequest> w) {
  // A failed keybinding load does not end the request here; the result, error included, is passed
  // on to the update.
  co_return properties::update(w.request, *s_.yebterm, *s_.intercept, s_.keybindings());
}

base::Task<RequestResult> EventHandler::aggregate_session_metric_action(
    Wrapped<::yeb::AggregateSessionMetricActionRequest> w) {
  if (!w.request.has_increment()) co_return R::success();
  const auto& inc = w.request.increment();
  // With no session there is nothing to count and the request still succeeds; only an error from
  // the session's own aggregation is returned. A missing amount is passed on as missing, leaving
  // its meaning to the session.
  auto outcome = s_.yebterm->with_most_recent([&](YebtermSession& s) {
    return s.aggregate_metric(inc.field(),
                              inc.has_amount() ? std::optional<int64_t>(inc.amount()) : std::nullopt);
  });
  if (outcome && !*outcome) co_return Error(outcome->error());
  co_return R::success();
}

base::Task<RequestResult> EventHandler::run_process(Wrapped<::yeb::RunProcessRequest> w) {
  co_return co_await process::run_process(std::move(w.request), *s_.yebterm);
}

base::Task<RequestResult> EventHandler::user_logout(Wrapped<::yeb::UserLogoutRequest>) {
  // Awaited before any event goes out, so the dashboard navigates and the tray reloads after the
  // stored sign-ins have been dealt with.
  co_await s_.sign_out();
  std::vector<core::event::WindowEvent> events;
  events.emplace_back(we::NavigateRelative{"/"});
  events.emplace_back(we::Show{});
  // Failures to send are logged and do not change the answer, and the tray reload is attempted
  // even if this batch could not be sent.
  if (auto r = s_.proxy.send_event(
          core::event::Event::window(core::webview::dashboard_id(), we::Batch{std::move(events)}));
      !r)
    BASE_ERROR(TARGET, "", dbg("err", r.error()));
  if (auto r = s_.proxy.send_event(core::event::event_kind::ReloadTray{false}); !r)
    BASE_ERROR(TARGET, "", dbg("err", r.error()));
  co_return R::success();
}

}  // namespace yeb_desktop::handlers
