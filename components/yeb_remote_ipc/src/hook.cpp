/*
 * Stamps shell contexts with the connection's id before hooks see them; the default context
 * callback does nothing.
 */
#include "yeb_remote_ipc/hook.h"

namespace yeb_remote_ipc {

base::Task<void> RemoteHookHandler::shell_context(const ::yeb_common::ShellContext&, SessionId) { co_return; }

void sanitize_fn(::yeb_common::ShellContext* context, const SessionId& session_id) {
  if (context) context->set_session_id(session_id.to_string());
}

}  // namespace yeb_remote_ipc
