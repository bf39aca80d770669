#pragma once
// Client connections to Unix sockets. A socket is used only when it is private to its owner, who
// must be the current user: the socket file's permission bits exactly 0600, or else its folder's
// exactly 0700.

#include <boost/asio/local/stream_protocol.hpp>
#include <filesystem>

#include "base/async/runtime.h"
#include "base/result.h"
#include "base/time.h"
#include "yeb_ipc/error.h"

namespace yeb_ipc::unix_socket {

using UnixStream = boost::asio::local::stream_protocol::socket;

inline constexpr std::string_view TARGET = "yeb_ipc::unix_socket";
// The longest socket path accepted, in bytes (the address field holds 104 with its terminating zero).
inline constexpr std::size_t MAX_SOCKET_PATH_LEN = 103;

// Checks the socket's (or its folder's) mode and owner; reads file status only.
[[nodiscard]] base::Task<base::Result<void, ConnectError>> validate_socket(
    const std::filesystem::path& socket);

// Checks, connects, then narrows the socket file's permission bits to 0600 when they differ.
[[nodiscard]] base::Task<base::Result<UnixStream, ConnectError>> socket_connect(
    std::filesystem::path socket_path);

// socket_connect against a deadline fixed at the call; a finished connect wins over the deadline.
[[nodiscard]] base::Task<base::Result<UnixStream, ConnectError>> socket_connect_timeout(
    std::filesystem::path socket, base::Duration timeout);

}  // namespace yeb_ipc::unix_socket
