#pragma once
// The interface through which the remote server hands each hook of an authenticated shim to the
// application. Every connection calls one operation at a time; connections run concurrently, so an
// implementation shared between them guards its own state.

#include <memory>
#include <optional>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "yeb_proto/messages.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_remote_ipc {

// An answer to send back to the shim (the server sets its nonce), nothing, or a failure to log.
using HookResult = base::Result<std::optional<remote::Clientbound::Response>, base::BoxError>;
using yebterm::SessionId;
using yebterm::YebtermState;

class RemoteHookHandler {
 public:
  virtual ~RemoteHookHandler() = default;

  virtual base::Task<HookResult> edit_buffer(::local::EditBufferHook hook, SessionId session_id,
                                             std::shared_ptr<YebtermState> state) = 0;
  virtual base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook hook, SessionId session_id,
                                                 std::shared_ptr<YebtermState> state) = 0;
  virtual base::Task<HookResult> prompt(::local::PromptHook hook, SessionId session_id,
                                        std::shared_ptr<YebtermState> state) = 0;
  virtual base::Task<HookResult> pre_exec(::local::PreExecHook hook, SessionId session_id,
                                          std::shared_ptr<YebtermState> state) = 0;
  virtual base::Task<HookResult> post_exec(::local::PostExecHook hook, SessionId session_id,
                                           std::shared_ptr<YebtermState> state) = 0;
  // Called before the hook's own operation when the hook carries a context.
  virtual base::Task<void> shell_context(::yeb_common::ShellContext context, SessionId session_id);
};

// Stamps the connection's session id into a hook's context, replacing what the shim sent.
void sanitize_fn(::yeb_common::ShellContext* context, const SessionId& session_id);

}  // namespace yeb_remote_ipc
