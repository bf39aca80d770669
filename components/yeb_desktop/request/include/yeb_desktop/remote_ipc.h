#pragma once
// The terminal-shim hook handler of the request layer. Until the real handler exists each hook is
// logged and answered with nothing.

#include <string>

#include "yeb_remote_ipc/hook.h"
#include "yeb_remote_ipc/remote.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_desktop::remote_ipc {

class LoggingRemoteHook : public yeb_remote_ipc::RemoteHookHandler {
 public:
  using State = std::shared_ptr<yeb_remote_ipc::YebtermState>;
  using HookResult = yeb_remote_ipc::HookResult;
  using SessionId = yeb_remote_ipc::SessionId;
  base::Task<HookResult> edit_buffer(::local::EditBufferHook h, SessionId id, State) override {
    co_return log("edit_buffer", h, id);
  }
  base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook h, SessionId id, State) override {
    co_return log("intercepted_key", h, id);
  }
  base::Task<HookResult> prompt(::local::PromptHook h, SessionId id, State) override {
    co_return log("prompt", h, id);
  }
  base::Task<HookResult> pre_exec(::local::PreExecHook h, SessionId id, State) override {
    co_return log("pre_exec", h, id);
  }
  base::Task<HookResult> post_exec(::local::PostExecHook h, SessionId id, State) override {
    co_return log("post_exec", h, id);
  }

 private:
  // The hook's text is made only when the line is logged: hooks come with every keystroke.
  static HookResult log(const char* kind, const google::protobuf::Message& hook, const SessionId& id);
};

}  // namespace yeb_desktop::remote_ipc
