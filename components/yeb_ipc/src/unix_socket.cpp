/*
 * Opens a stream to a Unix socket after checking who can reach it. socket_connect_timeout puts a
 * deadline around socket_connect, which runs validate_socket, makes one non-blocking connect and
 * then tightens the socket file's mode. File status and mode calls can block, so they go through
 * base::blocking. Failures before or during the connect are returned, while those of the final
 * mode change do not cost the caller the connection.
 */
#include "yeb_ipc/unix_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "base/async/timer.h"
#include "base/cancellation.h"
#include "base/log.h"

namespace yeb_ipc::unix_socket {
namespace {

namespace asio = boost::asio;
using base::log::dbg;
using base::log::disp;
using base::log::Field;
using Path = std::filesystem::path;

// Holds either the status in st, with error left at 0, or no status and the errno value of the
// failed call.
struct Status {
  std::optional<struct stat> st;
  int error = 0;
};

// The job is a named local: g++ 12 destroys a temporary lambda in a co_await expression twice.
base::Task<Status> stat_of(Path p) {
  auto job = [p] {
    Status s;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      s.st = st;
    } else {
      // errno belongs to the thread, so it is saved inside the job, straight after the call that
      // set it.
      s.error = errno;
    }
    return s;
  };
  co_return co_await base::blocking(std::move(job));
}

// A whole file mode in octal, without prefix.
Field mode_field(std::string_view name, unsigned mode) {
  // A 32-bit mode takes at most 11 octal digits. The file type is included, so a socket with mode
  // 0600 prints as 140600.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%o", mode);
  return Field{name, buf};
}

// Compares with the effective user, which differs from the real one in a set-user-ID process.
bool owned_by_us(const struct stat& st) { return st.st_uid == ::geteuid(); }

}  // namespace

// The socket file is tried first, then its folder, and either one can pass alone. A socket with
// mode 0755 in the user's own 0700 folder is accepted; in a 0755 folder it is refused. The path is
// held by reference, so the caller must keep it alive until the task finishes.
base::Task<base::Result<void, ConnectError>> validate_socket(const Path& socket) {
  auto status = co_await stat_of(socket);
  if (status.st) {
    const auto& st = *status.st;
    // The mask removes the file type and set-ID bits, so 0140600 compares as 0600.
    if ((st.st_mode & 0777) == 0600) {
      if (owned_by_us(st)) {
        BASE_DEBUG(TARGET, "Socket permissions are 0o600", dbg("socket", socket.native()),
                   mode_field("mode", st.st_mode));
        co_return base::Result<void, ConnectError>();
      }
      // Another user's socket could impersonate the application, whatever its mode.
      BASE_WARN(TARGET, "Socket is not owned by the current user", dbg("socket", socket.native()),
                base::log::f("uid", st.st_uid));
    } else {
      BASE_WARN(TARGET, "Socket permissions are not 0o600", dbg("socket", socket.native()),
                mode_field("mode", st.st_mode));
    }
  } else {
    // Not fatal: a missing socket in a private folder still passes, and the connect then reports
    // the failure.
    BASE_WARN(TARGET, "Failed to get socket metadata, checking parent folder permissions",
              disp("err", IoError::from_errno(status.error)), dbg("socket", socket.native()));
  }

  // The empty path and the root have no parent; a single relative name has the empty path.
  if (socket.has_relative_path()) {
    const Path parent = socket.parent_path();
    auto folder = co_await stat_of(parent);
    // With no folder status there is nothing left to judge by, so the system's error is returned
    // instead of BadSocketPermissions. A bare file name ends here with ENOENT, because its parent
    // is the empty path.
    if (!folder.st) co_return base::err(ConnectError::Io{IoError::from_errno(folder.error)});
    const auto& st = *folder.st;
    if ((st.st_mode & 0777) == 0700) {
      if (owned_by_us(st)) {
        BASE_DEBUG(TARGET, "Socket folder permissions are 0o700", dbg("socket", socket.native()),
                   mode_field("mode", st.st_mode));
        co_return base::Result<void, ConnectError>();
      }
      BASE_WARN(TARGET, "Socket folder is not owned by the current user", dbg("socket", socket.native()),
                base::log::f("uid", st.st_uid));
    } else {
      BASE_WARN(TARGET, "Socket folder permissions are not 0o700", dbg("socket", socket.native()),
                mode_field("mode", st.st_mode));
    }
  }
  BASE_ERROR(TARGET, "Incorrect socket permissions, not connecting to socket",
             dbg("socket", socket.native()));
  co_return base::err(ConnectError::BadSocketPermissions{});
}

base::Task<base::Result<UnixStream, ConnectError>> socket_connect(Path socket_path) {
  if (auto ok = co_await validate_socket(socket_path); !ok) co_return base::err(std::move(ok).error());

  auto ex = co_await asio::this_coro::executor;
  UnixStream stream(ex);
  const std::string& bytes = socket_path.native();
  std::optional<IoError> failure;
  // Both checks come before the endpoint is built, since its constructor throws on a path that is
  // too long. A path of 103 bytes goes through and one of 104 is refused.
  if (bytes.find('\0') != std::string::npos) {
    failure = IoError(IoErrorKind::InvalidInput, "paths must not contain interior null bytes");
  } else if (bytes.size() > MAX_SOCKET_PATH_LEN) {
    failure = IoError(IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN");
  } else {
    // One attempt. A listener whose backlog is full refuses a non-blocking connect with EAGAIN and
    // leaves the socket unconnected, yet the socket then polls writable, so only a connect that is
    // in progress is waited for; EAGAIN is a failure like any other.
    const asio::local::stream_protocol::endpoint endpoint(bytes);
    boost::system::error_code ec;
    // Each step runs only while ec is clear, so the first failure is the one reported.
    stream.open(endpoint.protocol(), ec);
    if (!ec) stream.non_blocking(true, ec);
    if (!ec &&
        ::connect(stream.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
      if (errno == EINPROGRESS) {
        auto [wec] =
            co_await stream.async_wait(asio::socket_base::wait_write, asio::as_tuple(asio::use_awaitable));
        base::rethrow_if_cancelled(wec);
        // Becoming writable says only that the connect has ended. SO_ERROR tells how: 0 for
        // success, otherwise an errno value such as ECONNREFUSED.
        int pending = 0;
        socklen_t len = sizeof pending;
        if (wec) {
          ec = wec;
        } else if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
          ec.assign(errno, boost::system::system_category());
        } else if (pending != 0) {
          ec.assign(pending, boost::system::system_category());
        }
      } else {
        ec.assign(errno, boost::system::system_category());
      }
    }
    // Undoes the mode set for the connect, so synchronous calls on the returned stream wait again.
    if (!ec) stream.non_blocking(false, ec);
    if (ec) failure = io_error_from(ec);
  }
  // Returning from here destroys stream, which closes the socket if it was opened.
  if (failure) {
    BASE_ERROR(TARGET, "Failed to connect", disp("err", *failure), dbg("socket_path", socket_path.native()));
    co_return base::err(ConnectError::Io{std::move(*failure)});
  }

  auto status = co_await stat_of(socket_path);
  if (status.st) {
    const unsigned current = status.st->st_mode;
    // Replaces the nine permission bits and keeps the rest: 0140755 becomes 0140600, while 0140600
    // is unchanged and needs no chmod.
    const unsigned wanted = (current & ~0777u) | 0600u;
    if (wanted != current) {
      BASE_DEBUG(TARGET, "Setting socket permissions to 0o600", dbg("socket_path", socket_path.native()),
                 mode_field("mode", wanted));
      auto job = [socket_path, wanted] {
        return ::chmod(socket_path.c_str(), static_cast<mode_t>(wanted)) == 0 ? 0 : errno;
      };
      int rc = co_await base::blocking(std::move(job));
      // Only logged, because the connection is already established and usable.
      if (rc != 0) {
        BASE_WARN(TARGET, "Failed to set socket permissions", disp("err", IoError::from_errno(rc)),
                  dbg("socket_path", socket_path.native()));
      }
    }
  }
  BASE_TRACE(TARGET, "Connected", dbg("socket_path", socket_path.native()));
  co_return std::move(stream);
}

base::Task<base::Result<UnixStream, ConnectError>> socket_connect_timeout(Path socket,
                                                                          base::Duration timeout) {
  // Two results are nested: the outer one is empty when the deadline passed, and the inner one is
  // what socket_connect returned, which may itself be an error. The deadline also covers the
  // checks and the mode change.
  auto r = co_await base::timeout(timeout, socket_connect(socket));
  if (!r) {
    BASE_ERROR(TARGET, "Timeout while connecting", dbg("socket", socket.native()), dbg("timeout", timeout));
    co_return base::err(ConnectError::Timeout{});
  }
  co_return std::move(*r);
}

}  // namespace yeb_ipc::unix_socket
