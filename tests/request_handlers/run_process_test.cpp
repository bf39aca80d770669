// Run process with real children: what the page gets back, and that a cancelled run leaves
// nothing of its process group behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/async/timer.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop/handlers/process.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop::handlers;
using yeb_remote_ipc::yebterm::SessionId;
using yeb_remote_ipc::yebterm::YebtermCommand;
using yeb_remote_ipc::yebterm::YebtermSession;
using yeb_remote_ipc::yebterm::YebtermState;

::yeb::RunProcessRequest sh(const std::string& script) {
  ::yeb::RunProcessRequest r;
  r.set_executable("sh");
  r.add_arguments("-c");
  r.add_arguments(script);
  return r;
}

class RunProcess : public ::testing::Test {
 protected:
  yeb_desktop_api::RequestResult run(::yeb::RunProcessRequest r) {
    return base::block_on(*rt_, process::run_process(std::move(r), state_));
  }
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build().value();
  YebtermState state_;
  torvo_test_harness::TempDir dir_{"run_process"};
};

TEST_F(RunProcess, LocalRunsAnswerOutputAndStatus) {
  struct Case {
    const char* name;
    ::yeb::RunProcessRequest request;
    std::string out, err;
    int32_t code;
  };
  auto env_case = sh(R"(printf '%s|%s|%s|%s|%s' "$Y_TERM" "$PROCESS_LAUNCHED_BY_Y" "${HISTFILE-unset}" )"
                     R"("$HISTCONTROL" "${TERM-unset}")");
  auto* term = env_case.add_env();
  term->set_key("TERM");
  auto* hist = env_case.add_env();
  hist->set_key("HISTCONTROL");
  hist->set_value("x");
  auto cwd_case = sh("pwd");
  cwd_case.set_working_directory(fs::canonical(dir_.path()).string());
  std::vector<Case> cases;
  cases.push_back({"output and status", sh("printf out; printf err >&2; exit 3"), "out", "err", 3});
  cases.push_back({"environment", env_case, "1.27.0|1||x|unset", "", 0});
  cases.push_back({"working folder", cwd_case, fs::canonical(dir_.path()).string() + "\n", "", 0});
  // A signal death is a failure, not status 0.
  cases.push_back({"signal", sh("kill -TERM $$"), "", "", 128 + SIGTERM});
  cases.push_back({"invalid UTF-8", sh(R"(printf 'a\377b')"),
                   "a\xEF\xBF\xBD"
                   "b",
                   "", 0});
  cases.push_back({"empty input", sh("cat; echo done"), "done\n", "", 0});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.request);
    ASSERT_FALSE(r.is_error()) << r.error().display();
    ASSERT_TRUE(r.reply().has_run_process_response()) << r.reply().DebugString();
    const auto& p = r.reply().run_process_response();
    EXPECT_EQ(p.stdout(), c.out);
    EXPECT_EQ(p.stderr(), c.err);
    EXPECT_EQ(p.exit_code(), c.code);
  }
}

TEST_F(RunProcess, ErrorsRunNothing) {
  const fs::path marker = dir_ / "ran";
  auto bad_id = sh("touch '" + marker.string() + "'");
  bad_id.set_terminal_session_id("abc");
  auto r = run(bad_id);
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().display(),
            "terminal_session_id is not a valid UUID: invalid length: expected 32, 36, 38 or 45 characters, "
            "found 3");
  EXPECT_FALSE(fs::exists(marker));

  ::yeb::RunProcessRequest missing;
  missing.set_executable("no-such-program-\"x\"");
  r = run(missing);
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().display(),
            "Failed running command \"no-such-program-\\\"x\\\"\": No such file or directory (os error 2)");

  // A well-formed id of no session runs locally.
  auto unknown = sh("printf local");
  unknown.set_terminal_session_id(SessionId::new_v4().to_string());
  r = run(unknown);
  ASSERT_FALSE(r.is_error()) << r.error().display();
  EXPECT_EQ(r.reply().run_process_response().stdout(), "local");
}

TEST_F(RunProcess, CancellingKillsTheWholeGroup) {
  // Orphans of the killed shell come to this process, so their end can be waited for.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path pid_file = dir_ / "grandchild";
  const fs::path tmp = dir_ / "grandchild.tmp";
  auto r = sh("sleep 1000 & echo $! > '" + tmp.string() + "'; mv '" + tmp.string() + "' '" +
              pid_file.string() + "'; wait");
  auto started = [pid_file]() -> base::Task<void> {
    while (!fs::exists(pid_file)) co_await base::sleep(base::Duration::from_millis(5));
  };
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = base::block_on(*rt_, [&]() -> base::Task<bool> {
    auto v = co_await (process::run_local(r) || started());
    co_return v.index() == 0;
  }());
  EXPECT_FALSE(outcome) << "the run ended by itself";
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // It is gone once reaped: by this process once the killed shell has gone (its orphans come here),
  // or by the shell itself when the kill reached the grandchild first and the shell reaped it
  // before dying.
  int status = 0;
  bool gone = false;
  bool reaped_here = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!gone && std::chrono::steady_clock::now() < limit) {
    const pid_t reaped = ::waitpid(grandchild, &status, WNOHANG);
    if (reaped == grandchild) {
      gone = reaped_here = true;
    } else if (reaped < 0 && errno == ECHILD && ::kill(grandchild, 0) != 0 && errno == ESRCH) {
      gone = true;
    } else {
      std::this_thread::yield();
    }
  }
  ASSERT_TRUE(gone) << "the grandchild still runs";
  if (reaped_here) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

// A shim session whose commands the test answers.
struct Shim {
  SessionId id;
  base::mpsc::Receiver<YebtermCommand> commands;
};

Shim add_session(YebtermState& state) {
  auto [cmd_tx, cmd_rx] = base::mpsc::unbounded_channel<YebtermCommand>();
  auto [out_tx, out_rx] = base::mpsc::unbounded_channel<yeb_remote_ipc::yebterm::Clientbound>();
  auto [stop_tx, stop_rx] = base::broadcast::channel<std::monostate>(1);
  Shim shim{SessionId::new_v4(), std::move(cmd_rx)};
  state.insert(YebtermSession(shim.id, base::SecretString("s"), cmd_tx, out_tx, stop_tx));
  return shim;
}

TEST_F(RunProcess, ThroughTheShim) {
  auto shim = add_session(state_);
  struct Case {
    const char* name;
    bool with_id;
    std::function<void(YebtermCommand::RunProcess&)> answer;
    std::string error;  // empty: the shim's answer comes back
  };
  const Case cases[] = {
      {"by id", true,
       [](YebtermCommand::RunProcess& c) {
         yeb_remote_ipc::yebterm::ResponseValue v;
         v.mutable_run_process()->set_stdout("remote");
         v.mutable_run_process()->set_exit_code(7);
         (void)c.response.send(std::move(v));
       },
       ""},
      {"most recent", false,
       [](YebtermCommand::RunProcess& c) {
         yeb_remote_ipc::yebterm::ResponseValue v;
         v.mutable_run_process()->set_stdout("remote");
         v.mutable_run_process()->set_exit_code(7);
         (void)c.response.send(std::move(v));
       },
       ""},
      {"other kind", true,
       [](YebtermCommand::RunProcess& c) {
         yeb_remote_ipc::yebterm::ResponseValue v;
         v.set_error("no");
         (void)c.response.send(std::move(v));
       },
       "invalid response type"},
      {"dropped", true, [](YebtermCommand::RunProcess& c) { auto gone = std::move(c.response); },
       "Failed to receive yebterm response: channel closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = sh("ls");
    req.set_working_directory("/w");
    auto* e = req.add_env();
    e->set_key("A");
    e->set_value("1");
    if (c.with_id) req.set_terminal_session_id("{" + shim.id.to_string() + "}");
    auto r = base::block_on(*rt_, [&]() -> base::Task<yeb_desktop_api::RequestResult> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto shim_side = [&]() -> base::Task<void> {
        auto cmd = co_await shim.commands.recv();
        auto& run = std::get<YebtermCommand::RunProcess>(cmd->v);
        EXPECT_EQ(run.executable, "sh");
        EXPECT_EQ(run.arguments, (std::vector<std::string>{"-c", "ls"}));
        EXPECT_EQ(run.working_directory, "/w");
        EXPECT_EQ(run.env.size(), 1u);
        if (!run.env.empty()) {
          EXPECT_EQ(run.env[0].value(), "1");
        }
        c.answer(run);
      };
      auto answer = co_await (process::run_process(req, state_) && shim_side());
      co_return std::move(answer);
    }());
    if (c.error.empty()) {
      ASSERT_FALSE(r.is_error()) << r.error().display();
      EXPECT_EQ(r.reply().run_process_response().stdout(), "remote");
      EXPECT_EQ(r.reply().run_process_response().exit_code(), 7);
    } else {
      ASSERT_TRUE(r.is_error());
      EXPECT_EQ(r.error().display(), c.error);
    }
  }

  // The session's connection is gone but its entry is still there.
  shim.commands = base::mpsc::unbounded_channel<YebtermCommand>().second;
  auto req = sh("ls");
  req.set_terminal_session_id(shim.id.to_string());
  auto r = run(req);
  ASSERT_TRUE(r.is_error());
  EXPECT_EQ(r.error().display(), "failed sending command to yebterm: sending on a closed channel");
}

TEST(RunProcessWait, TheShimGetsAtLeastTenSeconds) {
  struct Case {
    std::optional<std::pair<uint64_t, uint32_t>> timeout;
    base::Duration wait;
  };
  const Case cases[] = {
      {std::nullopt, base::Duration::from_secs(10)},
      {std::pair{3u, 0u}, base::Duration::from_secs(10)},
      {std::pair{30u, 0u}, base::Duration::from_secs(30)},
      {std::pair{10u, 500000000u}, base::Duration::from_millis(10500)},
  };
  for (const auto& c : cases) {
    ::yeb::RunProcessRequest r;
    if (c.timeout) {
      r.mutable_timeout()->set_secs(c.timeout->first);
      r.mutable_timeout()->set_nanos(c.timeout->second);
    }
    EXPECT_EQ(process::remote_wait(r), c.wait);
  }
}

}  // namespace
