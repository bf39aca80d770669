#include "yeb_desktop/remote_ipc.h"

#include "base/log.h"

namespace yeb_desktop::remote_ipc {

LoggingRemoteHook::HookResult LoggingRemoteHook::log(const char* kind, const google::protobuf::Message& hook,
                                                     const SessionId& id) {
  BASE_DEBUG("yeb_desktop::remote_ipc", "Hook not handled yet", base::log::f("kind", std::string(kind)),
             base::log::dbg("session_id", id), base::log::f("hook", hook.ShortDebugString()));
  return std::optional<yeb_remote_ipc::remote::Clientbound::Response>();
}

}  // namespace yeb_desktop::remote_ipc
