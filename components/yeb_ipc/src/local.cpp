/*
 * Wraps a command in a message and delivers it over a new connection to the desktop socket, which
 * closes when the coroutine ends.
 */
#include "yeb_ipc/local.h"

#include "yeb_util/directories.h"

namespace yeb_ipc::local {

::local::LocalMessage command_message(::local::Command command, bool response) {
  ::local::LocalMessage msg;
  auto* c = msg.mutable_command();
  *c = std::move(command);
  // Drops an id the caller may have set in the command.
  c->clear_id();
  c->set_no_response(!response);
  return msg;
}

base::Task<base::Result<void, Error>> send_command_to_socket(::local::Command command) {
  // The folder the desktop uses: the same check picks the same fallback.
  auto dir = yeb_util::directories::private_socket_dir();
  if (!dir) co_return base::err(Error::Dir{std::move(dir).error()});
  // The three seconds cover checking and connecting, not the send that follows.
  auto stream =
      co_await unix_socket::socket_connect_timeout(*dir / "desktop.sock", base::Duration::from_secs(3));
  if (!stream) co_return base::err(Error::Connect{std::move(stream).error()});
  BufferedReader<unix_socket::UnixStream> conn(std::move(*stream));
  co_return co_await send_command(conn, std::move(command), false);
}

}  // namespace yeb_ipc::local
