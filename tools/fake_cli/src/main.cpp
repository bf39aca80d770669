// Sends one command to the running application over the desktop socket, as the command-line tools
// do, and with --response prints the answer's text form.
//
//   fake_cli [--socket PATH] [--response] quit | restart | dump-state | log-level LEVEL
//   fake_cli [--socket PATH] --message TEXT [--message TEXT ...] [--answers N]
//
// The second form sends each local message (protocol-buffer text format) on one connection, in
// order, then reads N answers and prints each as "answer <short text form>".

#include <google/protobuf/text_format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/async/timer.h"
#include "yeb_ipc/framed.h"
#include "yeb_ipc/local.h"
#include "yeb_ipc/unix_socket.h"
#include "yeb_proto/text_form.h"
#include "yeb_util/directories.h"

namespace {

using namespace yeb_ipc;

// Turns the words left over from the options into a command. Nothing at all, an unknown word, or
// log-level without exactly one argument gives nullopt, which main answers with the usage text.
// Words after quit, restart or dump-state are ignored.
std::optional<::local::Command> parse_command(const std::vector<std::string>& words) {
  ::local::Command c;
  if (words.empty()) return std::nullopt;
  if (words[0] == "quit") {
    // Calling the mutable accessor is enough: it marks the field as present, and that is what
    // selects the command.
    c.mutable_quit();
  } else if (words[0] == "restart") {
    c.mutable_restart();
  } else if (words[0] == "dump-state") {
    c.mutable_dump_state();
  } else if (words[0] == "log-level" && words.size() == 2) {
    c.mutable_log_level()->set_level(words[1]);
  } else {
    return std::nullopt;
  }
  return c;
}

// Each way to fail has its own exit code, from 2 for no connection to 6 for a close without an
// answer, so a calling script can tell them apart. The arguments are taken by value because the
// coroutine still needs them after it has been suspended.
base::Task<int> run(std::filesystem::path socket, ::local::Command command, bool response) {
  auto stream = co_await unix_socket::socket_connect_timeout(socket, base::Duration::from_secs(3));
  if (!stream) {
    std::printf("error: %s\n", stream.error().display().c_str());
    co_return 2;
  }
  BufferedReader<unix_socket::UnixStream> conn(std::move(*stream));
  auto sent = co_await yeb_ipc::local::send_command(conn, std::move(command), response);
  if (!sent) {
    std::printf("error: %s\n", sent.error().display().c_str());
    co_return 3;
  }
  std::printf("sent\n");
  if (!response) co_return 0;
  auto answer =
      co_await base::timeout(base::Duration::from_secs(5), recv_message<::local::CommandResponse>(conn));
  // The answer is wrapped three times and must be unwrapped in this order: no value when the time
  // ran out, then an error when receiving failed, then empty when the other side closed the
  // connection.
  if (!answer) {
    std::printf("error: %s\n", Error(Error::Timeout{}).display().c_str());
    co_return 4;
  }
  if (!*answer) {
    std::printf("error: %s\n", answer->error().display().c_str());
    co_return 5;
  }
  if (!**answer) {
    std::printf("error: closed without an answer\n");
    co_return 6;
  }
  std::printf("response %s\n", yeb_proto::text_form(***answer).c_str());
  co_return 0;
}

// Sends all the messages before it reads any answer, so the answers are told apart by their order
// alone. With answers at 0 it ends after the last send.
base::Task<int> converse(std::filesystem::path socket, std::vector<::local::LocalMessage> messages,
                         int answers) {
  auto stream = co_await unix_socket::socket_connect_timeout(socket, base::Duration::from_secs(3));
  if (!stream) {
    std::printf("error: %s\n", stream.error().display().c_str());
    co_return 2;
  }
  BufferedReader<unix_socket::UnixStream> conn(std::move(*stream));
  for (auto& m : messages) {
    if (auto sent = co_await send_message(conn, std::move(m)); !sent) {
      std::printf("error: %s\n", sent.error().display().c_str());
      co_return 3;
    }
  }
  for (int i = 0; i < answers; ++i) {
    auto answer =
        co_await base::timeout(base::Duration::from_secs(10), recv_message<::local::CommandResponse>(conn));
    // The same three layers as in run, reported here as one error. Each test guards the next,
    // which dereferences one level deeper.
    if (!answer || !*answer || !**answer) {
      std::printf("error: no answer %d\n", i + 1);
      co_return 4;
    }
    std::printf("answer %s\n", (***answer).ShortDebugString().c_str());
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> socket;
  bool response = false;
  std::vector<std::string> words;
  std::vector<::local::LocalMessage> messages;
  int answers = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that lacks its value fails the test on argc and ends up among the words, which
    // then match no command and lead to the usage text.
    if (a == "--socket" && i + 1 < argc) {
      socket = argv[++i];
    } else if (a == "--message" && i + 1 < argc) {
      ::local::LocalMessage m;
      if (!google::protobuf::TextFormat::ParseFromString(argv[++i], &m)) {
        std::fprintf(stderr, "not a local message: %s\n", argv[i]);
        return 64;
      }
      messages.push_back(std::move(m));
    } else if (a == "--answers" && i + 1 < argc) {
      // Text that is not a number gives 0, so no answer is awaited.
      answers = std::atoi(argv[++i]);
    } else if (a == "--response") {
      response = true;
    } else {
      words.push_back(a);
    }
  }
  // With messages given, an empty command stands in so that the check below passes. It is not
  // sent, and the words and --response have no effect.
  auto command =
      messages.empty() ? parse_command(words) : std::optional<::local::Command>(::local::Command());
  if (!command) {
    std::fprintf(
        stderr,
        "usage: fake_cli [--socket PATH] [--response] quit | restart | dump-state | log-level LEVEL\n"
        "       fake_cli [--socket PATH] --message TEXT ... [--answers N]\n");
    return 64;
  }
  // The default path is looked up after the command line has been accepted, and only when none was
  // given.
  if (!socket) {
    auto p = yeb_util::directories::desktop_socket_path();
    if (!p) {
      std::printf("error: %s\n", p.error().display().c_str());
      return 2;
    }
    socket = *p;
  }
  auto rt = base::Runtime::build({.worker_threads = 1}).value();
  // Runs one of the two coroutines to its end on this thread; its result becomes the exit code.
  const int rc = messages.empty() ? base::block_on(*rt, run(*socket, std::move(*command), response))
                                  : base::block_on(*rt, converse(*socket, std::move(messages), answers));
  std::fflush(stdout);
  return rc;
}
