#pragma once
// The desktop socket: the command-line tools, and a second copy of the application handing over to
// the running one, talk to the running application here. One task listens; each accepted
// connection of this user gets a task of its own.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "yeb_desktop/event.h"
#include "yeb_desktop/webview/notification.h"
#include "yeb_ipc/framed.h"
#include "yeb_ipc/unix_socket.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_desktop::local_ipc {

inline constexpr const char* TARGET = "yeb_desktop::local_ipc";

struct Shared {
  event::EventLoopProxy proxy;
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm;
  std::shared_ptr<webview::WebviewNotificationsState> notifications;
};

// Prepares the socket's folder (mode 0700), replaces a stale socket file and binds (mode 0600);
// the listener is then ready to accept.
[[nodiscard]] base::AnyResult<std::unique_ptr<boost::asio::local::stream_protocol::acceptor>> bind_socket(
    const base::Executor& ex, const std::filesystem::path& path);

// The listener task: binds `path` (the desktop socket path when none) and serves connections for
// as long as the process runs. Failing to start is logged; the application runs on without it.
base::Task<void> start_local_ipc(Shared shared, std::optional<std::filesystem::path> path = std::nullopt);

// Serves local commands and hooks on one connection until it closes. Until the command handlers
// exist, every command is logged and answered "Unknown command"; hooks are logged.
base::Task<void> handle_local_ipc(yeb_ipc::BufferedReader<yeb_ipc::unix_socket::UnixStream> reader,
                                  Shared shared);

}  // namespace yeb_desktop::local_ipc
