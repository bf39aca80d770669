// The desktop socket's commands, one function each.

#include <unistd.h>

#include <mutex>

#include "base/log.h"
#include "yeb_desktop/handlers/local_ipc.h"
#include "yeb_log/log.h"
#include "yeb_os_shim/context.h"
#include "yeb_proto/text_form.h"
#include "yeb_util/manifest.h"
#include "yeb_util/open.h"

namespace yeb_desktop::handlers::local_ipc {

namespace {

// Log target used by the messages in this half of the socket handlers.
constexpr const char* CMD_TARGET = "yeb_desktop::local_ipc::commands";
using Response = std::optional<::local::CommandResponse>;
namespace we = core::event::window_event;
using base::log::disp;

::local::CommandResponse error_answer(std::string message) {
  ::local::CommandResponse r;
  r.mutable_error()->set_message(std::move(message));
  return r;
}

::local::CommandResponse success() {
  ::local::CommandResponse r;
  // The mutable accessor marks the success field as present although nothing is written into it.
  // Without this call the response would carry no result at all.
  r.mutable_success();
  return r;
}

// The send failed only because the loop has ended; these commands log it and answer all the same.
void send_logged(Shared& s, core::event::Event e) {
  if (auto sent = s.proxy.send_event(std::move(e)); !sent)
    BASE_ERROR(CMD_TARGET, "", disp("err", sent.error()));
}

// Guards debug_mode(). Being a function-local static, it is built on first use, and the language
// makes that first use safe between threads.
std::mutex& debug_mode_mu() {
  static std::mutex mu;
  return mu;
}
// One flag for the whole process, off at start and not stored anywhere, so a restart resets it. It
// is returned by reference, so hold debug_mode_mu() for as long as the reference is read or
// written.
bool& debug_mode() {
  static bool on = false;
  return on;
}

// Services with inert answers: update succeeds at once without doing anything, accessibility reads
// as not granted and the bundle path is empty. Sign-out is the exception and runs the real
// handler.
class StandIns final : public Services {
 public:
  base::Task<base::Result<void, base::BoxError>> update() override {
    co_return base::Result<void, base::BoxError>{};
  }
  bool accessibility_trusted() override { return false; }
  std::string bundle_path() override { return {}; }
  void open_accessibility() override {}
  base::Task<std::vector<handlers::user::SignOutFailure>> sign_out() override {
    // Built at the first sign-out and kept for the life of the process, so it is still there
    // however long the awaited sign-out stays suspended.
    static const handlers::user::SignOutDeps deps = handlers::user::SignOutDeps::process_defaults();
    co_return co_await handlers::user::sign_out(deps);
  }
};

// Signs out first and reloads afterwards, so the dashboard page and the tray are refreshed after
// the sign-out has finished. Both reloads are sent even when some sign-outs failed; the failures
// only change the answer.
base::Task<Response> logout(Shared& s) {
  auto failures = co_await s.services->sign_out();
  send_logged(s, core::event::Event::window(core::webview::dashboard_id(), we::Reload{}));
  send_logged(s, core::event::event_kind::ReloadTray{false});
  // The caller learns what is still stored; the page's own sign-out keeps its plain success.
  if (!failures.empty()) co_return error_answer("Failed to sign out: " + handlers::user::describe(failures));
  co_return success();
}

// Resizes the dashboard and reloads it. Both steps travel in one batch, so the loop receives them
// together and in this order; the tray reload is a separate event. A closed loop is logged and the
// answer is still success.
Response login(Shared& s) {
  we::UpdateWindowGeometry geometry;
  geometry.size = core::webview::LogicalSize{960, 720};
  we::Batch batch;
  batch.events.push_back(std::move(geometry));
  batch.events.push_back(we::Reload{});
  send_logged(s, core::event::Event::window(core::webview::dashboard_id(), std::move(batch)));
  send_logged(s, core::event::event_kind::ReloadTray{true});
  return success();
}

// Success means that the exit request was accepted by the loop, not that the process has ended. On
// the other path _exit ends the process at once, without running exit handlers or static
// destructors, and no answer is returned.
Response quit(Shared& s) {
  // The loop is gone: nobody else would end the process.
  if (!s.proxy.send_event(core::event::ControlFlow::exit(0))) ::_exit(0);
  return success();
}

// Awaits the updater, so the answer is not produced until the updater returns. Its error text is
// passed on to the caller.
base::Task<Response> update(Shared& s) {
  BASE_DEBUG(CMD_TARGET, "Updating from proto");
  auto r = co_await s.services->update();
  if (!r) co_return error_answer("Failed to update: " + r.error().display());
  co_return success();
}

// Builds a snapshot from the most recent terminal session and from the services. With no terminal
// state or no session, the edit buffer, context and intercept fields stay unset and the rest is
// still filled in.
Response diagnostics(Shared& s) {
  ::local::CommandResponse r;
  auto* d = r.mutable_diagnostics();
  if (s.yebterm) {
    if (auto session = s.yebterm->most_recent()) {
      d->set_edit_buffer_string((*session)->edit_buffer.text);
      d->set_edit_buffer_cursor((*session)->edit_buffer.cursor);
      // Copied only when the session has a context, so a caller can tell a missing context from an
      // empty one.
      if ((*session)->context) *d->mutable_shell_context() = *(*session)->context;
      // The mode is reduced to a boolean: Locked gives true and any other value gives false. The
      // global mode below follows the same rule.
      d->set_intercept_enabled((*session)->intercept == yeb_remote_ipc::yebterm::InterceptMode::Locked);
      d->set_intercept_global_enabled((*session)->intercept_global ==
                                      yeb_remote_ipc::yebterm::InterceptMode::Locked);
    }
  }
  d->set_path_to_bundle(s.services->bundle_path());
  // The field is text, so the boolean is spelled out as a word.
  d->set_accessibility(s.services->accessibility_trusted() ? "true" : "false");
  d->set_autocomplete_active(true);
  return r;
}

// Chooses the events for the dashboard window and sends them as one batch. Settings goes to a
// fixed route, while mission control navigates only when the caller gave a route and otherwise
// keeps the page it has.
Response open_ui_element(Shared& s, const ::local::OpenUiElementCommand& c) {
  const int element = c.element();
  we::Batch batch;
  if (element == ::local::UI_ELEMENT_SETTINGS) {
    batch.events.push_back(we::NavigateRelative{"/preferences"});
  } else if (element == ::local::UI_ELEMENT_MISSION_CONTROL) {
    if (c.has_route()) batch.events.push_back(we::NavigateRelative{c.route()});
  } else if (element == ::local::UI_ELEMENT_INPUT_METHOD_PROMPT) {
    BASE_ERROR(CMD_TARGET, "Opening input method prompt is unimplemented");
    return success();
  } else {
    BASE_ERROR(CMD_TARGET, "Opening menu bar is unimplemented");
    return success();
  }
  // Show is added last, so the navigation comes before it in the batch. For mission control
  // without a route, the batch holds Show alone.
  batch.events.push_back(we::Show{});
  // A closed loop gives an empty Response here, not an error answer and not the logged success
  // that login and logout give.
  if (!s.proxy.send_event(core::event::Event::window(core::webview::dashboard_id(), std::move(batch))))
    return std::nullopt;
  return success();
}

// Sets or toggles the flag, then tells the autocomplete window its value. With the flag off, a
// toggle of true turns it on; a toggle of false, or a command with neither field, leaves it alone
// and sends the current value again. If an explicit value is set, it wins over a toggle.
Response debug(Shared& s, const ::local::DebugModeCommand& c) {
  bool value;
  {
    // The lock covers the read, the change and the copy into value, so two toggles at once cannot
    // lose one of the flips. It is released before the event is sent.
    std::lock_guard lk(debug_mode_mu());
    if (c.has_set_debug_mode()) {
      debug_mode() = c.set_debug_mode();
    } else if (c.has_toggle_debug_mode() && c.toggle_debug_mode()) {
      debug_mode() = !debug_mode();
    }
    value = debug_mode();
  }
  if (!s.proxy.send_event(
          core::event::Event::window(core::webview::autocomplete_id(), we::DebugMode{value}))) {
    return std::nullopt;
  }
  return success();
}

// Opens the accessibility prompt only when access is not granted yet. Success says that the
// request was handled, not that the user granted anything.
Response prompt_for_accessibility_permission(Shared& s) {
  if (!s.services->accessibility_trusted()) s.services->open_accessibility();
  return success();
}

// A refused or failed open is only logged; the caller gets success either way.
Response open_browser(const ::local::OpenBrowserCommand& c) {
  // Another program's URL: only web and product addresses are opened.
  if (auto r = yeb_util::open::open_external_url(c.url()); !r) {
    BASE_ERROR(CMD_TARGET, "Error opening browser", disp("err", r.error()));
  }
  return success();
}

// Answers with the level that was in force before the change, so a caller can put it back later.
Response log_level(const ::local::LogLevelCommand& c) {
  auto old = yeb_log::set_log_level(c.level());
  if (!old) return error_answer("Error setting log level: " + old.error().display());
  ::local::CommandResponse r;
  r.mutable_log_level()->set_old_level(*old);
  return r;
}

Response dump_state(Shared& s, const ::local::DumpStateCommand& c) {
  ::local::CommandResponse r;
  std::string json;
  // Both to_json and dump run inside the try, so an exception from either becomes text in the
  // answer and does not leave the command.
  try {
    if (c.type() == ::local::DumpStateCommand::TYPE_DUMP_STATE_WEB_NOTIFICATIONS) {
      json = s.notifications ? s.notifications->to_json().dump(2) : "{}";
    } else if (c.type() == ::local::DumpStateCommand::TYPE_DUMP_STATE_PLATFORM) {
      json = "{}";
    } else {
      // Any type other than the two above lands here and gets the terminal sessions. A store that
      // is absent dumps as an empty object.
      json = s.yebterm ? s.yebterm->to_json().dump(2) : "{}";
    }
  } catch (const std::exception& e) {
    // A text that is not UTF-8 cannot be written as JSON.
    json = std::string("unable to dump: ") + e.what();
  }
  r.mutable_dump_state()->set_json(std::move(json));
  return r;
}

// A window value other than the dashboard opens the tools on the autocomplete window. The result
// of the send is dropped, so success does not prove that the tools opened.
Response devtools(Shared& s, const ::local::DevtoolsCommand& c) {
  const auto id = c.window() == ::local::DevtoolsCommand::WINDOW_DEVTOOLS_DASHBOARD
                      ? core::webview::dashboard_id()
                      : core::webview::autocomplete_id();
  (void)s.proxy.send_event(core::event::Event::window(id, we::Devtools{}));
  return success();
}

// There are three outcomes: a read error gives an error answer, no metadata gives a present but
// empty bundle_metadata, and otherwise its json field is set.
Response bundle_metadata() {
  auto json = yeb_util::manifest::bundle_metadata_json(yeb_os_shim::Context::new_());
  if (!json) return error_answer("Failed to get the bundled metadata: " + base::debug(json.error()));
  ::local::CommandResponse r;
  auto* b = r.mutable_bundle_metadata();
  if (*json) b->set_json(**json);
  return r;
}

// Logs the name of the command's message type, not its contents. The command must have a field
// set: a case number with no matching field makes FindFieldByNumber return null, which would be
// dereferenced here. run_command deals with COMMAND_NOT_SET before it can get this far.
Response unhandled(const ::local::Command& c) {
  BASE_DEBUG(
      CMD_TARGET, "Unhandled command",
      base::log::f(
          "command",
          std::string(
              ::local::Command::descriptor()->FindFieldByNumber(c.command_case())->message_type()->name())));
  return error_answer("Unknown command");
}

}  // namespace

std::shared_ptr<Services> stand_in_services() { return std::make_shared<StandIns>(); }

// Picks the handler for the command that is set. The coroutine keeps only references to c and s,
// so both must outlive the returned task; logout and update can suspend while s is still in use.
base::Task<std::optional<::local::CommandResponse>> run_command(const ::local::Command& c, Shared& s) {
  using C = ::local::Command;
  // There is no default case, so a compiler that checks enum switches can point out a newly added
  // command. A value outside the list drops to the final error answer.
  switch (c.command_case()) {
    case C::COMMAND_NOT_SET:
      co_return error_answer("Local ipc command was None");
    case C::kLogout:
      co_return co_await logout(s);
    case C::kQuit:
      co_return quit(s);
    case C::kUpdate:
      co_return co_await update(s);
    case C::kDiagnostics:
      co_return diagnostics(s);
    case C::kOpenUiElement:
      co_return open_ui_element(s, c.open_ui_element());
    case C::kDebugMode:
      co_return debug(s, c.debug_mode());
    case C::kPromptAccessibility:
      co_return prompt_for_accessibility_permission(s);
    case C::kOpenBrowser:
      co_return open_browser(c.open_browser());
    case C::kLogLevel:
      co_return log_level(c.log_level());
    case C::kDumpState:
      co_return dump_state(s, c.dump_state());
    case C::kDevtools:
      co_return devtools(s, c.devtools());
    case C::kLogin:
      co_return login(s);
    case C::kConnectToIbus:
      // The input method of this build does not talk to IBus.
      co_return error_answer("Connecting to IBus is not supported by this build");
    case C::kBundleMetadata:
      co_return bundle_metadata();
    case C::kTerminalIntegration:
    case C::kListTerminalIntegrations:
    case C::kRestart:
    case C::kReportWindow:
    case C::kRestartSettingsListener:
    case C::kRunInstallScript:
    case C::kResetCache:
    case C::kInputMethod:
      co_return unhandled(c);
  }
  co_return error_answer("Local ipc command was None");
}

}  // namespace yeb_desktop::handlers::local_ipc
