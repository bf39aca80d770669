#pragma once
// The desktop socket: the command-line tools, and a second copy of the application handing over to
// the running one, talk to the running application here. One task listens; each accepted
// connection of this user gets a task of its own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop/handlers/user.h"
#include "yeb_desktop/handlers/webview/notification.h"
#include "yeb_ipc/framed.h"
#include "yeb_ipc/unix_socket.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_desktop::handlers::local_ipc {

inline constexpr std::string_view TARGET = "yeb_desktop::local_ipc";

// What the commands call of parts above this layer. Every operation has a stand-in (stand_ins()).
class Services {
 public:
  virtual ~Services() = default;
  // The update flow with all options off; an error's display text goes into the answer.
  [[nodiscard]] virtual base::Task<base::Result<void, base::BoxError>> update() = 0;
  virtual bool accessibility_trusted() = 0;
  // The application's bundle (where its executables are); empty when there is none.
  virtual std::string bundle_path() = 0;
  // The system's accessibility settings.
  virtual void open_accessibility() = 0;
  // The sign-out procedure; what could not be removed.
  [[nodiscard]] virtual base::Task<std::vector<handlers::user::SignOutFailure>> sign_out() = 0;
};
// No update, no accessibility permission, and the sign-out over the process's state database with
// the secret store's stand-in.
std::shared_ptr<Services> stand_in_services();

struct Shared {
  core::event::EventLoopProxy proxy;
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm;
  std::shared_ptr<webview::WebviewNotificationsState> notifications;
  // Empty: stand_in_services().
  std::shared_ptr<Services> services;
};

// Log text of a whole message: capped at LOG_TEXT_LIMIT bytes (on a character boundary), with the
// count of what was cut; the text form already hides secrets and environment values.
inline constexpr std::size_t LOG_TEXT_LIMIT = 2048;
std::string log_text(const google::protobuf::Message& m);

// What one command answers (without its id), or none when the connection is to stop unanswered.
[[nodiscard]] base::Task<std::optional<::local::CommandResponse>> run_command(const ::local::Command& command,
                                                                              Shared& shared);
// Carries out one hook; false when the connection is to stop.
[[nodiscard]] bool run_hook(const ::local::Hook& hook, Shared& shared);

// Prepares the socket's folder (mode 0700), replaces a stale socket file and binds (mode 0600);
// the listener is then ready to accept.
[[nodiscard]] base::AnyResult<std::unique_ptr<boost::asio::local::stream_protocol::acceptor>> bind_socket(
    const base::Executor& ex, const std::filesystem::path& path);

// The listener task: binds `path` (the desktop socket path when none) and serves connections for
// as long as the process runs. Failing to start is logged; the application runs on without it.
base::Task<void> start_local_ipc(Shared shared, std::optional<std::filesystem::path> path = std::nullopt);

// Serves local commands and hooks on one connection until it closes: each message is carried out
// (and a command answered) before the next is read.
base::Task<void> handle_local_ipc(yeb_ipc::BufferedReader<yeb_ipc::unix_socket::UnixStream> reader,
                                  Shared shared);

}  // namespace yeb_desktop::handlers::local_ipc
