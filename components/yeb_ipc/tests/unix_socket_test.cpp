/*
 * Checks which Unix sockets socket_connect agrees to talk to, judged by owner and mode of the
 * socket and its folder, and what it logs on the way. The main test builds a fresh temporary
 * folder for each table row it runs, connects, then compares the log lines, the result and the
 * mode left on disk. The other tests cover paths without a parent, path limits and the variant
 * with a timeout.
 */
#include "yeb_ipc/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "support.h"

namespace yeb_ipc::unix_socket {
namespace {

using testing::mode_of;
using testing::run;
namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

enum class Entry { Socket, Nothing, RegularFile };
enum class Outcome { Connected, BadPermissions, IoNotFound, IoRefused };

struct Case {
  const char* name;
  Entry entry;
  unsigned entry_mode;
  unsigned folder_mode;  // 0: no folder at all
  bool entry_owned_by_other = false;
  bool folder_owned_by_other = false;
  Outcome outcome;
  std::vector<std::string> lines;  // "LEVEL message", in order
  // With 0 the mode is not checked, which suits rows that have no entry.
  unsigned final_mode = 0;         // permission bits plus set-id bits of the entry afterwards
};

std::vector<std::string> level_and_message(const base::log::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    // Events of other targets are left out, since the tests compare the whole list.
    if (e.target == TARGET) out.push_back(std::string(base::log::level_name(e.level)) + " " + e.message);
  }
  return out;
}

// A socket with mode 0600 and the right owner passes without a folder line in the log. Otherwise
// the folder must be 0700 and belong to the current user. So 0644 in a 0700 folder is narrowed to
// 0600 and connected, while 0644 in a 0755 folder is refused and keeps its mode. The set-user-id
// bit is ignored in the comparison: 04600 passes as 0600 and is left as it is. Passing these
// checks does not make the connection succeed, as the rows with a regular file and with no socket
// show.
TEST(UnixSocket, PermissionDecisionTable) {
  const std::vector<Case> cases = {
      {"0600 socket in an open folder",
       Entry::Socket,
       0600,
       0755,
       false,
       false,
       Outcome::Connected,
       {"DEBUG Socket permissions are 0o600", "TRACE Connected"},
       0600},
      {"0644 socket in a private folder",
       Entry::Socket,
       0644,
       0700,
       false,
       false,
       Outcome::Connected,
       {"WARN Socket permissions are not 0o600", "DEBUG Socket folder permissions are 0o700",
        "DEBUG Setting socket permissions to 0o600", "TRACE Connected"},
       0600},
      {"0644 socket in an open folder",
       Entry::Socket,
       0644,
       0755,
       false,
       false,
       Outcome::BadPermissions,
       {"WARN Socket permissions are not 0o600", "WARN Socket folder permissions are not 0o700",
        "ERROR Incorrect socket permissions, not connecting to socket"},
       0644},
      {"set-user-id bit does not count",
       Entry::Socket,
       04600,
       0755,
       false,
       false,
       Outcome::Connected,
       {"DEBUG Socket permissions are 0o600", "TRACE Connected"},
       04600},
      {"no socket in a private folder",
       Entry::Nothing,
       0,
       0700,
       false,
       false,
       Outcome::IoNotFound,
       {"WARN Failed to get socket metadata, checking parent folder permissions",
        "DEBUG Socket folder permissions are 0o700", "ERROR Failed to connect"}},
      {"no socket and no folder",
       Entry::Nothing,
       0,
       0,
       false,
       false,
       Outcome::IoNotFound,
       {"WARN Failed to get socket metadata, checking parent folder permissions"}},
      {"regular file of mode 0600",
       Entry::RegularFile,
       0600,
       0755,
       false,
       false,
       Outcome::IoRefused,
       {"DEBUG Socket permissions are 0o600", "ERROR Failed to connect"},
       0600},
      {"0600 socket of another user",
       Entry::Socket,
       0600,
       0755,
       true,
       false,
       Outcome::BadPermissions,
       {"WARN Socket is not owned by the current user", "WARN Socket folder permissions are not 0o700",
        "ERROR Incorrect socket permissions, not connecting to socket"},
       0600},
      {"0644 socket in another user's private folder",
       Entry::Socket,
       0644,
       0700,
       false,
       true,
       Outcome::BadPermissions,
       {"WARN Socket permissions are not 0o600", "WARN Socket folder is not owned by the current user",
        "ERROR Incorrect socket permissions, not connecting to socket"},
       0644},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing owners needs root, so for other users these rows are passed over and the rest still
    // run.
    if ((c.entry_owned_by_other || c.folder_owned_by_other) && ::geteuid() != 0) {
      std::cerr << "skipped: changing owners needs root\n";
      continue;
    }
    testing::TempDir tmp;
    const fs::path folder = tmp.path() / "run";
    const fs::path sock = folder / "s.sock";
    int listener = -1;
    if (c.folder_mode != 0) {
      fs::create_directory(folder);
      if (c.entry == Entry::Socket) {
        listener = testing::listen_at(sock);
        ASSERT_GE(listener, 0);
      } else if (c.entry == Entry::RegularFile) {
        std::ofstream(sock).put('x');
      }
      if (c.entry != Entry::Nothing) {
        // Set outright because bind and ofstream create the entry with a mode that depends on the
        // umask.
        ASSERT_EQ(::chmod(sock.c_str(), c.entry_mode), 0);
      }
      if (c.entry_owned_by_other) {
        ASSERT_EQ(::chown(sock.c_str(), NOBODY, NOBODY), 0);
      }
      ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
      if (c.folder_owned_by_other) {
        ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
      }
    }

    // Starts after the set-up, so that only the connection attempt is recorded.
    base::log::ScopedCapture capture;
    auto r = run(socket_connect(sock));
    EXPECT_EQ(level_and_message(capture.sink()), c.lines);
    switch (c.outcome) {
      case Outcome::Connected:
        EXPECT_TRUE(r.has_value()) << r.error().display();
        break;
      case Outcome::BadPermissions:
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().is<ConnectError::BadSocketPermissions>());
        EXPECT_EQ(r.error().display(), "invalid permissions on socket dir");
        break;
      case Outcome::IoNotFound:
      case Outcome::IoRefused:
        ASSERT_FALSE(r.has_value());
        ASSERT_TRUE(r.error().is<ConnectError::Io>());
        EXPECT_EQ(r.error().get<ConnectError::Io>()->error.raw_os_error(),
                  c.outcome == Outcome::IoNotFound ? ENOENT : ECONNREFUSED);
        break;
    }
    if (c.final_mode != 0) {
      // The mask drops the file type and keeps the set-id bits: 0140600 becomes 0600 and 0144600
      // becomes 04600.
      EXPECT_EQ(mode_of(sock) & 07777, c.final_mode);
    }
    if (c.entry == Entry::Socket && c.entry_mode == 0644 && c.outcome == Outcome::Connected) {
      for (const auto& e : capture.sink().events()) {
        if (e.message == "Setting socket permissions to 0o600") {
          // The logged mode is octal and includes the file type, 0140000 for a socket, plus the
          // new 0600.
          EXPECT_EQ(*e.field("mode"), "140600");
        }
      }
    }
    if (listener >= 0) ::close(listener);
  }
}

// Neither path counts as having a folder to judge, so both are refused as bad permissions. In
// std::filesystem the parent_path of "/" is "/" again, so an empty parent_path alone would not
// catch the root.
TEST(UnixSocket, PathsWithoutAParent) {
  for (const char* p : {"/", ""}) {
    SCOPED_TRACE(p);
    auto r = run(validate_socket(p));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<ConnectError::BadSocketPermissions>());
  }
  // A single relative name has the empty path as parent, whose status cannot be read.
  auto r = run(validate_socket("no-such-socket-here.sock"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<ConnectError::Io>());
}

TEST(UnixSocket, PathLengthLimit) {
  testing::TempDir tmp;
  const fs::path folder = tmp.path() / "run";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  auto path_of_len = [&](std::size_t n) {
    const std::string base = (folder / "").native();
    // The folder part must not be longer than n, or the unsigned subtraction wraps round to a huge
    // count. With a folder part of 30 characters, n = 104 adds 74.
    return fs::path(base + std::string(n - base.size(), 's'));
  };
  base::log::ScopedCapture capture;
  auto too_long = run(socket_connect(path_of_len(104)));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().display(), "path must be shorter than SUN_LEN");
  const auto events = capture.sink().events();
  const auto* failed = events.back().field("err");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(events.back().message, "Failed to connect");
  EXPECT_EQ(*failed, "path must be shorter than SUN_LEN");

  // One character less gets past the length check and fails on the missing file instead; 103
  // characters and a terminating null fill 104 bytes.
  auto longest = run(socket_connect(path_of_len(103)));
  ASSERT_FALSE(longest.has_value());
  EXPECT_EQ(longest.error().get<ConnectError::Io>()->error.raw_os_error(), ENOENT);

  // Joined from std::string pieces so that the null byte stays inside the path; a plain literal
  // would be cut off there.
  auto nul = run(socket_connect(fs::path(std::string((folder / "a").native()) + std::string(1, '\0') + "b")));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().display(), "paths must not contain interior null bytes");
}

TEST(UnixSocket, TimeoutKeepsAnImmediateFailure) {
  testing::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0700);
  // Three seconds are allowed, but a missing socket is known at once and must come back as its own
  // Io error and not as Timeout.
  auto r = run(socket_connect_timeout(tmp.path() / "missing.sock", base::Duration::from_secs(3)));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<ConnectError::Io>());
  EXPECT_EQ(ConnectError(ConnectError::Timeout{}).display(), "timeout connecting to socket");
}

TEST(UnixSocket, AFullBacklogFailsTheOneAttempt) {
  testing::TempDir tmp;
  const fs::path sock = tmp.path() / "deaf.sock";
  // Listens but never accepts, and its one backlog place is taken.
  const int listener = testing::listen_at(sock, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0600), 0);
  const int filler = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // Succeeds although nobody accepts: on Linux a backlog of 0 still queues one connection, and
  // this one fills it.
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  base::log::ScopedCapture capture;
  // On Linux a non-blocking connect to a full Unix listener fails with EAGAIN. That error must be
  // passed on and not retried until the three seconds are over; the single failure line in the log
  // shows that one attempt was made.
  auto r = run(socket_connect_timeout(sock, base::Duration::from_secs(3)));
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().is<ConnectError::Io>()) << r.error().display();
  EXPECT_EQ(r.error().get<ConnectError::Io>()->error.raw_os_error(), EAGAIN);
  EXPECT_EQ(level_and_message(capture.sink()),
            (std::vector<std::string>{"DEBUG Socket permissions are 0o600", "ERROR Failed to connect"}));
  ::close(filler);
  ::close(listener);
}

}  // namespace
}  // namespace yeb_ipc::unix_socket
