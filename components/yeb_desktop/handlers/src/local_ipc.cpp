#include "yeb_desktop/handlers/local_ipc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <cerrno>

#include "base/async/timer.h"
#include "base/cancellation.h"
#include "base/log.h"
#include "base/utf8.h"
#include "yeb_ipc/error.h"
#include "yeb_proto/messages.h"
#include "yeb_proto/text_form.h"
#include "yeb_remote_ipc/remote.h"
#include "yeb_util/directories.h"

namespace yeb_desktop::handlers::local_ipc {

namespace asio = boost::asio;
using Protocol = asio::local::stream_protocol;
using base::log::disp;

namespace {

base::BoxError io_failure(std::string context, int code) {
  return base::BoxError(
      base::context(base::BoxError(yeb_ipc::IoError::from_errno(code)), std::move(context)));
}

}  // namespace

base::AnyResult<std::unique_ptr<Protocol::acceptor>> bind_socket(const base::Executor& ex,
                                                                 const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(parent, ec)) {
      std::filesystem::create_directories(parent, ec);
      if (ec) return base::err(io_failure("Failed creating socket path", ec.value()));
    }
    int rc;
    do {
      rc = ::chmod(parent.c_str(), 0700);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return base::err(io_failure("Failed setting socket folder permissions", errno));
  }
  // Normally the socket of an earlier run; whatever stops the removal makes the bind fail.
  ::unlink(path.c_str());
  if (path.native().size() > yeb_ipc::unix_socket::MAX_SOCKET_PATH_LEN) {
    return base::err(base::BoxError(
        yeb_ipc::IoError(yeb_ipc::IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN")));
  }
  auto acceptor = std::make_unique<Protocol::acceptor>(ex);
  boost::system::error_code ec;
  acceptor->open(Protocol(), ec);
  if (!ec) acceptor->bind(Protocol::endpoint(path.native()), ec);
  if (ec) return base::err(base::BoxError(yeb_ipc::io_error_from(ec)));
  // The folder keeps other users out; the socket's own mode does too, should the folder be opened up.
  // Set before listening, so no client ever connects to the socket with its first mode.
  if (::chmod(path.c_str(), 0600) != 0)
    return base::err(io_failure("Failed setting socket permissions", errno));
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::err(base::BoxError(yeb_ipc::io_error_from(ec)));
  return acceptor;
}

base::Task<void> start_local_ipc(Shared shared, std::optional<std::filesystem::path> path) {
  if (!path) {
    auto dir = yeb_util::directories::private_socket_dir();
    if (!dir) {
      BASE_ERROR(TARGET, "Unable to start local ipc: " + base::debug(dir.error()));
      co_return;
    }
    path = *dir / "desktop.sock";
  }
  auto ex = co_await asio::this_coro::executor;
  auto bound = bind_socket(ex, *path);
  if (!bound) {
    BASE_ERROR(TARGET, "Unable to start local ipc: " + base::debug(bound.error()));
    co_return;
  }
  auto acceptor = std::move(*bound);
  const uid_t own_uid = ::geteuid();
  for (;;) {
    auto [aec, stream] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
    base::rethrow_if_cancelled(aec);
    if (aec == asio::error::bad_descriptor || !acceptor->is_open()) co_return;
    if (aec) {
      // Running out of descriptors and the like pass; the socket must not go away because of them.
      BASE_ERROR(TARGET, "Failed accepting connection", disp("err", yeb_ipc::io_error_from(aec)));
      co_await base::sleep(base::Duration::from_millis(100));
      continue;
    }
    if (yeb_remote_ipc::remote::refuse_other_user(stream, own_uid, TARGET)) continue;
    base::spawn(ex,
                handle_local_ipc(yeb_ipc::BufferedReader<yeb_ipc::unix_socket::UnixStream>(std::move(stream)),
                                 shared));
  }
}

std::string log_text(const google::protobuf::Message& m) {
  return base::utf8::clip_for_log(yeb_proto::text_form(m), LOG_TEXT_LIMIT);
}

base::Task<void> handle_local_ipc(yeb_ipc::BufferedReader<yeb_ipc::unix_socket::UnixStream> reader,
                                  Shared shared) {
  if (!shared.services) shared.services = stand_in_services();
  for (;;) {
    auto msg = co_await yeb_ipc::recv_message<::local::LocalMessage>(reader);
    if (!msg) {
      if (!msg.error().is_disconnect()) {
        BASE_ERROR(TARGET, "Failed receiving local message: " + msg.error().display());
      }
      co_return;
    }
    if (!*msg) co_return;
    const ::local::LocalMessage& m = **msg;
    if (base::log::enabled(base::log::Level::Trace, TARGET)) {
      BASE_TRACE(TARGET, "Received local message: " + log_text(m));
    }
    switch (m.type_case()) {
      case ::local::LocalMessage::TYPE_NOT_SET:
        BASE_WARN(TARGET, "Received empty local message");
        continue;
      case ::local::LocalMessage::kHook:
        if (!run_hook(m.hook(), shared)) co_return;
        continue;
      case ::local::LocalMessage::kCommand:
        break;
    }
    const ::local::Command& command = m.command();
    auto response = co_await run_command(command, shared);
    if (!response) co_return;
    if (command.has_no_response() && command.no_response()) continue;
    if (command.has_id()) response->set_id(command.id());
    if (auto sent = co_await yeb_ipc::send_message(reader, std::move(*response)); !sent) {
      BASE_ERROR(TARGET, "Failed sending local response", disp("err", sent.error()));
      co_return;
    }
  }
}

}  // namespace yeb_desktop::handlers::local_ipc
