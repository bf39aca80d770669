/*
 * Runs the local socket server on a real runtime and talks to it as a client would. The first test
 * covers the whole path: preparing the folder, replacing what lies at the socket's path, and
 * answering two connections that are open together. The second gives a path that cannot be bound
 * and expects one logged error and a finished task.
 */
#include "yeb_desktop/handlers/local_ipc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/async/timer.h"
#include "base/log.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop_testing/event_loop_fixture.h"
#include "yeb_ipc/framed.h"
#include "yeb_ipc/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop;
using yeb_ipc::BufferedReader;
using yeb_ipc::unix_socket::UnixStream;

// A private folder, removed afterwards.
struct TempDir {
  torvo_test_harness::TempDir dir{"desktop_socket_test"};
  fs::path path = dir.path();
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // Zero for a path that cannot be read lets a caller poll for a file that is not there yet.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

::local::LocalMessage command(std::optional<int64_t> id, bool no_response) {
  ::local::LocalMessage m;
  auto* c = m.mutable_command();
  if (id) c->set_id(*id);
  if (no_response) c->set_no_response(true);
  // Calling the accessor is enough to mark the restart field as present; it has no content to
  // fill.
  c->mutable_restart();
  return m;
}

// Both connections are opened before anything is sent, so a server that handled one client after
// the other would be stuck on the silent first one. The outcome is returned as text, which lets
// the caller compare failures and answers alike.
base::Task<std::string> exchange(fs::path socket) {
  auto first = co_await yeb_ipc::unix_socket::socket_connect(socket);
  auto second = co_await yeb_ipc::unix_socket::socket_connect(socket);
  if (!first || !second) co_return "connect failed";
  BufferedReader<UnixStream> a(std::move(*first));
  BufferedReader<UnixStream> b(std::move(*second));
  // The second connection is served while the first one waits idle.
  if (!co_await yeb_ipc::send_message(b, command(7, false))) co_return "send failed";
  // The time limit turns a missing answer into a failed result instead of a test that hangs.
  auto answer_b = co_await base::timeout(base::Duration::from_secs(5),
                                         yeb_ipc::recv_message<::local::CommandResponse>(b));
  // A command that asks for no answer gets none: the next answer on this connection is for id 9.
  if (!co_await yeb_ipc::send_message(a, command(8, true))) co_return "send failed";
  if (!co_await yeb_ipc::send_message(a, command(9, false))) co_return "send failed";
  auto answer_a = co_await base::timeout(base::Duration::from_secs(5),
                                         yeb_ipc::recv_message<::local::CommandResponse>(a));
  std::string out;
  for (auto* answer : {&answer_b, &answer_a}) {
    // Each further star opens one more layer: the time limit, the receive result, then the message
    // that may be absent.
    if (!*answer || !**answer || !***answer) co_return "no answer";
    out += (****answer).ShortDebugString() + "\n";
  }
  co_return out;
}

TEST(DesktopSocket, PreparesItsFolderReplacesAStaleSocketAndServesClientsAtOnce) {
  TempDir dir;
  const fs::path folder = dir.path / "torvorun";
  const fs::path socket = folder / "desktop.sock";
  // The folder starts open to others and an ordinary file occupies the socket's name, so the
  // server has to change both before it can serve.
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  std::ofstream(socket) << "left by a crashed run";

  auto rt = base::Runtime::build().value();
  CollectingLoop loop;
  base::spawn(*rt, handlers::local_ipc::start_local_ipc(
                       handlers::local_ipc::Shared{
                           loop.proxy(), std::make_shared<yeb_remote_ipc::yebterm::YebtermState>(),
                           std::make_shared<handlers::webview::WebviewNotificationsState>(), nullptr},
                       socket));
  // The socket appears at bind with the umask's mode and is narrowed right after: wait for the
  // server's own narrowing, before any client (whose connect would narrow it too) runs.
  ASSERT_TRUE(loop.run_until([&] { return S_ISSOCK(mode_of(socket)) && (mode_of(socket) & 0777) == 0600u; }));
  EXPECT_EQ(mode_of(folder) & 0777, 0700u);

  // The answer of the second connection is put first, hence 7 before 9. Command 8 asked for no
  // response, and its id must not appear.
  EXPECT_EQ(base::block_on(*rt, exchange(socket)),
            "id: 7 error { message: \"Unknown command\" }\n"
            "id: 9 error { message: \"Unknown command\" }\n");
  // The runtime is stopped while the loop still exists; the loop is declared later and would
  // otherwise be destroyed first.
  rt->shutdown();
}

TEST(DesktopSocket, UnusablePathIsLoggedAndTheTaskEnds) {
  TempDir dir;
  // A Unix socket address on Linux holds 108 bytes of path, so a folder name of 120 characters
  // cannot fit, though it would be valid as a file name.
  const fs::path socket = dir.path / std::string(120, 'x') / "desktop.sock";
  auto rt = base::Runtime::build().value();
  CollectingLoop loop;
  base::log::ScopedCapture capture(base::log::Level::Error);
  // That this call returns at all shows that the task ends. The null members are enough because no
  // client is ever served.
  base::block_on(*rt, handlers::local_ipc::start_local_ipc(
                          handlers::local_ipc::Shared{loop.proxy(), nullptr, nullptr, nullptr}, socket));
  const auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "yeb_desktop::local_ipc");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(events[0].message.rfind("Unable to start local ipc: ", 0), 0u) << events[0].message;
  EXPECT_FALSE(fs::exists(socket));
  rt->shutdown();
}

}  // namespace
