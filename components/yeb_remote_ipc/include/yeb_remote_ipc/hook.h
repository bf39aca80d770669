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

// The session of the connection a hook came on: its id, and access to its own entry of the
// registry (which it may not have any more once the connection has closed).
class Session {
 public:
  Session(SessionId id, std::shared_ptr<YebtermState> registry) : id_(id), registry_(std::move(registry)) {}
  const SessionId& id() const { return id_; }
  // Runs `f` on this session under the registry's lock; see YebtermState::with.
  template <class F>
  auto with(F&& f) const {
    return registry_->with(id_, std::forward<F>(f));
  }
  // As `with`, and this becomes the most recent session.
  template <class F>
  auto with_update(F&& f) const {
    return registry_->with_update(id_, std::forward<F>(f));
  }

 private:
  SessionId id_;
  std::shared_ptr<YebtermState> registry_;
};

class RemoteHookHandler {
 public:
  virtual ~RemoteHookHandler() = default;

  virtual base::Task<HookResult> edit_buffer(::local::EditBufferHook hook, Session session) = 0;
  virtual base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook hook, Session session) = 0;
  virtual base::Task<HookResult> prompt(::local::PromptHook hook, Session session) = 0;
  virtual base::Task<HookResult> pre_exec(::local::PreExecHook hook, Session session) = 0;
  virtual base::Task<HookResult> post_exec(::local::PostExecHook hook, Session session) = 0;
  // Called before the hook's own operation when the hook carries a context. The context is the
  // hook's own, alive until this returns.
  virtual base::Task<void> shell_context(const ::yeb_common::ShellContext& context, SessionId session_id);
};

// Stamps the connection's session id into a hook's context, replacing what the shim sent.
void sanitize_fn(::yeb_common::ShellContext* context, const SessionId& session_id);

}  // namespace yeb_remote_ipc
