#pragma once
// The terminal shims' hooks: each updates its session in the registry, notifies the pages that
// subscribed, and shows or hides the popup.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "yeb_desktop/core/event.h"
#include "yeb_desktop/handlers/webview/notification.h"
#include "yeb_remote_ipc/hook.h"
#include "yeb_remote_ipc/remote.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_desktop::handlers::remote_ipc {

inline constexpr std::string_view TARGET = "yeb_desktop::remote_ipc";

// The page cursor of a byte offset into `text`: the UTF-16 code units before it, or none when the
// offset is negative, past the end or inside a character.
std::optional<int32_t> utf16_cursor(std::string_view text, int64_t byte_offset);

class RemoteHook final : public yeb_remote_ipc::RemoteHookHandler {
 public:
  using HookResult = yeb_remote_ipc::HookResult;
  using Session = yeb_remote_ipc::Session;
  RemoteHook(core::event::EventLoopProxy proxy,
             std::shared_ptr<webview::WebviewNotificationsState> notifications)
      : proxy_(std::move(proxy)), notifications_(std::move(notifications)) {}

  base::Task<HookResult> edit_buffer(::local::EditBufferHook hook, Session session) override;
  base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook hook, Session session) override;
  base::Task<HookResult> prompt(::local::PromptHook hook, Session session) override;
  base::Task<HookResult> pre_exec(::local::PreExecHook hook, Session session) override;
  base::Task<HookResult> post_exec(::local::PostExecHook hook, Session session) override;

 private:
  base::Result<void, webview::NotificationError> broadcast(webview::NotificationType type,
                                                           const ::yeb::Notification& n);
  core::event::EventLoopProxy proxy_;
  std::shared_ptr<webview::WebviewNotificationsState> notifications_;
};

}  // namespace yeb_desktop::handlers::remote_ipc
