#pragma once
// The server on the remote socket: one session per terminal shim. Per connection a receive loop
// (packets handled one at a time), an outgoing task (the socket's only writer), a ping task and a
// handshake deadline, all on the connection's strand, and, after the handshake, the session's
// command task. The connection ends by stopping its socket, which ends the pending read and write.

#include <filesystem>
#include <memory>

#include "base/async/broadcast.h"
#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "yeb_ipc/unix_socket.h"
#include "yeb_remote_ipc/hook.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_remote_ipc::remote {

inline constexpr std::string_view TARGET = "yeb_remote_ipc::remote";

using yeb_ipc::unix_socket::UnixStream;
using yebterm::Clientbound;
using yebterm::Hostbound;
using yebterm::SessionId;
using yebterm::YebtermCommand;
using yebterm::YebtermState;
using StopReceiver = base::broadcast::Receiver<std::monostate>;

struct RemoteIpcOptions {
  base::Duration ping_interval = base::Duration::from_secs(5);
  // A connection without a completed handshake by then is closed.
  base::Duration handshake_timeout = base::Duration::from_secs(10);
  // Pause after a failed accept before the next one.
  base::Duration accept_backoff = base::Duration::from_millis(100);
};

// The runtime the server runs on: one thread with its own reactor, which accepts, reads, decodes,
// runs the hooks and writes the answers, so a hook never wakes a second worker on its way to the
// main loop. The application's other tasks keep the multi-threaded runtime.
[[nodiscard]] base::Result<std::shared_ptr<base::Runtime>, base::RuntimeBuildError> server_runtime();

// Creates the socket's folder (mode 0700; a link or another user's folder there is refused), binds
// the socket (mode 0600) and serves connections until the listener is closed or the task is
// cancelled. Only peers of the current user are served. While the process is short of
// descriptors, new connections wait in the backlog.
[[nodiscard]] base::Task<base::AnyResult<void>> start_remote_ipc(std::filesystem::path socket_path,
                                                                 std::shared_ptr<YebtermState> state,
                                                                 std::shared_ptr<RemoteHookHandler> handler,
                                                                 RemoteIpcOptions options = {});

// One accepted connection, from its start to its clean-up.
base::Task<void> handle_remote_ipc(UnixStream stream, std::shared_ptr<YebtermState> state,
                                   std::shared_ptr<RemoteHookHandler> handler, RemoteIpcOptions options = {});

// The session's command task: turns commands into requests for the shim.
base::Task<void> handle_commands(base::mpsc::Receiver<YebtermCommand> commands,
                                 std::shared_ptr<YebtermState> state, SessionId session_id);

// The user id of a connected Unix socket's peer, or nothing when the system does not tell.
std::optional<uid_t> peer_uid(UnixStream& stream);
// Closes a connection whose peer is not `own_uid` (or cannot be told) and logs the refusal under
// `target`; true when it did, before anything was read.
bool refuse_other_user(UnixStream& stream, uid_t own_uid, std::string_view target);

}  // namespace yeb_remote_ipc::remote
