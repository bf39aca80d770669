/*
 * Checks that a command sent over a local socket carries the right flags and that failures come
 * back with their cause. The tests send through a BufferedReader or through the desktop socket
 * found by way of TMPDIR, and the successful ones then read the raw frame at the other descriptor
 * and decode it. Each such send finishes before the read starts, which works because the socket
 * holds the bytes.
 */
#include "yeb_ipc/local.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <cstdlib>
#include <vector>

#include "support.h"

namespace yeb_ipc::local {
namespace {

using testing::run;
using Socket = boost::asio::local::stream_protocol::socket;

::local::Command quit() {
  ::local::Command c;
  c.mutable_quit();
  c.set_id(99);  // never sent: the command goes out without an id
  return c;
}

::local::LocalMessage read_message(int fd) {
  // A single read has to deliver the whole frame, so the frame must be fully sent beforehand and
  // fit in 256 bytes.
  std::vector<std::uint8_t> buf(256);
  auto n = ::read(fd, buf.data(), buf.size());
  yeb_proto::Cursor cursor{std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)), 0};
  return yeb_proto::YebMessage::parse(cursor).value().second.decode<::local::LocalMessage>().value();
}

TEST(LocalCommand, NoResponseFlagIsAlwaysWritten) {
  for (bool response : {false, true}) {
    SCOPED_TRACE(response);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    BufferedReader<Socket> conn(
        Socket(testing::runtime()->executor(), boost::asio::local::stream_protocol(), fds[0]));
    ASSERT_TRUE(run(send_command(conn, quit(), response)).has_value());
    auto msg = read_message(fds[1]);
    ASSERT_TRUE(msg.has_command());
    EXPECT_FALSE(msg.command().has_id());
    // Presence is checked apart from the value: with response true the flag is false, and it must
    // still be written out instead of being left unset.
    EXPECT_TRUE(msg.command().has_no_response());
    EXPECT_EQ(msg.command().no_response(), !response);
    EXPECT_TRUE(msg.command().has_quit());
    ::close(fds[1]);
  }
}

TEST(LocalCommand, FailedWriteIsASendError) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  BufferedReader<Socket> conn(
      Socket(testing::runtime()->executor(), boost::asio::local::stream_protocol(), fds[0]));
  auto r = run(send_command(conn, quit(), false));
  ASSERT_FALSE(r.has_value());
  const auto* send = r.error().get<Error::Send>();
  ASSERT_NE(send, nullptr);
  ASSERT_NE(send->error.get<SendError::Io>(), nullptr);
  EXPECT_EQ(send->error.get<SendError::Io>()->error.raw_os_error(), EPIPE);
}

TEST(LocalCommand, HandsTheCommandToTheDesktopSocket) {
  testing::TempDir tmp;
  const auto folder = tmp.path() / "torvorun";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  // A listening socket queues connections by itself, so the send below can connect and finish
  // before accept is called.
  int listener = testing::listen_at(folder / "desktop.sock");
  ASSERT_GE(listener, 0);
  const char* old = std::getenv("TMPDIR");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  auto r = run(send_command_to_socket(quit()));
  // Put back before the assertion on r, which leaves the test on failure and would pass the
  // changed TMPDIR on to later tests.
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(r.has_value()) << r.error().display();
  int conn = ::accept(listener, nullptr, nullptr);
  auto msg = read_message(conn);
  EXPECT_TRUE(msg.command().has_quit());
  EXPECT_TRUE(msg.command().no_response());
  ::close(conn);
  ::close(listener);
}

TEST(LocalCommand, ErrorTexts) {
  EXPECT_EQ(Error(Error::Timeout{}).display(), "timeout");
  EXPECT_EQ(Error(ConnectError(ConnectError::Timeout{})).display(), "timeout connecting to socket");
  EXPECT_EQ(Error(Error::Errno{ENOENT}).display().rfind("ENOENT: ", 0), 0u);
  EXPECT_EQ(Error(Error::Errno{ENOENT}).display(), std::string("ENOENT: ") + std::strerror(ENOENT));
}

}  // namespace
}  // namespace yeb_ipc::local
