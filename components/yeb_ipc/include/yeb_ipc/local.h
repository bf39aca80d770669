#pragma once
// Handing a command to the running application over the desktop socket.

#include "base/async/runtime.h"
#include "base/result.h"
#include "yeb_ipc/error.h"
#include "yeb_ipc/framed.h"
#include "yeb_ipc/unix_socket.h"
#include "yeb_proto/messages.h"

namespace yeb_ipc::local {

// The message send_command writes: `command` with its member as given, no id, and no_response
// set (written even when false) to the negation of `response`.
::local::LocalMessage command_message(::local::Command command, bool response);

// Sends one command; reads nothing back. Every failure is Error::Send.
template <class Stream>
[[nodiscard]] base::Task<base::Result<void, Error>> send_command(BufferedReader<Stream>& conn,
                                                                 ::local::Command command, bool response) {
  auto sent = co_await send_message(conn, command_message(std::move(command), response));
  if (!sent) co_return base::err(Error::Send{std::move(sent).error()});
  co_return base::Result<void, Error>();
}

// Connects to the desktop socket (3-second limit) and sends `command` without asking for an answer.
[[nodiscard]] base::Task<base::Result<void, Error>> send_command_to_socket(::local::Command command);

}  // namespace yeb_ipc::local
