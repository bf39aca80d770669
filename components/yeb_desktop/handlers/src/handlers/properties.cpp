#include "base/log.h"
#include "base/uuid.h"
#include "yeb_desktop/handlers/handler.h"

namespace yeb_desktop::handlers::properties {

using yeb_remote_ipc::yebterm::InterceptMode;
using yeb_remote_ipc::yebterm::SessionId;
using yeb_remote_ipc::yebterm::YebtermCommand;
using yeb_remote_ipc::yebterm::YebtermSession;

yeb_desktop_api::RequestResult update(
    const ::yeb::UpdateApplicationPropertiesRequest& request, yeb_remote_ipc::yebterm::YebtermState& yebterm,
    InterceptState& intercept,
    const base::Result<std::vector<yeb_settings::keybindings::KeyBinding>, std::string>& bindings) {
  if (request.has_intercept_bound_keystrokes())
    intercept.set_intercept_bound_keystrokes(request.intercept_bound_keystrokes());
  if (request.has_intercept_global_keystrokes())
    intercept.set_intercept_global_keystrokes(request.intercept_global_keystrokes());
  if (!bindings) BASE_ERROR(TARGET, "Failed to load keybindings", base::log::disp("err", bindings.error()));

  std::vector<::yebterm::Action> actions;
  for (const auto& a : request.action_list().actions()) {
    if (!a.has_identifier()) continue;
    ::yebterm::Action out;
    out.set_identifier(a.identifier());
    for (const auto& b : a.default_bindings()) out.add_bindings(b);
    actions.push_back(std::move(out));
  }
  if (bindings) {
    for (const auto& k : *bindings) {
      ::yebterm::Action out;
      out.set_identifier(k.identifier);
      out.add_bindings(k.binding);
      actions.push_back(std::move(out));
    }
  }

  std::optional<SessionId> current;
  if (request.has_current_terminal_session_id()) {
    if (auto id = base::parse_uuid(request.current_terminal_session_id())) current = SessionId(*id);
  }
  const bool bound = request.has_intercept_bound_keystrokes() && request.intercept_bound_keystrokes();
  const bool global = request.has_intercept_global_keystrokes() && request.intercept_global_keystrokes();

  yebterm.for_each([&](YebtermSession& s) {
    YebtermCommand::SetIntercepts c;
    c.intercept_global_keystrokes = global;
    if (current && s.id == *current) {
      s.intercept = bound ? InterceptMode::Locked : InterceptMode::Unlocked;
      s.intercept_global = global ? InterceptMode::Locked : InterceptMode::Unlocked;
      c.intercept_bound_keystrokes = bound;
      c.actions = actions;
      c.override_actions = true;
    } else {
      s.intercept = InterceptMode::Unlocked;
    }
    if (auto sent = s.command_sender.send(YebtermCommand{std::move(c)}); !sent) {
      BASE_ERROR(TARGET, "Failed sending command to yebterm session", base::log::disp("err", sent.error()),
                 base::log::disp("session.id", s.id));
    }
  });
  return yeb_desktop_api::RequestResultImpl::success();
}

}  // namespace yeb_desktop::handlers::properties
