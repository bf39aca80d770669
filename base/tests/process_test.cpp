/*
 * Runs real child processes, mostly small shell scripts, and checks what the caller gets back:
 * output, exit code or signal, and whether a cap, a time-out or a stop request cut the run short.
 * The plain run blocks its thread; the async form waits inside a coroutine, and the fixture tests
 * what becomes of the child when that wait is cancelled. Detached starts report just whether the
 * program could be started. Scripts print or write process ids, which the tests then look up to
 * see who is still running.
 */
#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/async/runtime.h"
#include "base/async/timer.h"

namespace {

namespace fs = std::filesystem;
using base::Duration;
using base::process::OnAbandon;
using base::process::Options;
using base::process::run;

const std::vector<std::string> sh(std::string script) { return {"/bin/sh", "-c", std::move(script)}; }

// Waits until `pid` is gone or a zombie of someone else, as seen in /proc; false after a minute.
bool gone(pid_t pid) {
  // The steady clock keeps the limit right even if the wall clock is changed meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    // The fields are the id, the name in parentheses and the state letter. Once the process is
    // gone the file cannot be opened, the read fails, and that counts as gone.
    if (!(stat >> pid_field >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Signal 0 delivers nothing and just checks that the process exists; a zombie still counts as
// alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ProcessRun, ReadsBothPipesAndWritesInputAtOnce) {
  // Each side moves more than a pipe holds: reading one pipe to its end before the other, or
  // writing all input before reading, would stall the child.
  const std::string input(1 << 20, 'x');
  // The script fills standard error before it reads any input, then echoes 1 MiB back, so the
  // three streams have to be served together.
  auto r = run(sh("head -c 300000 /dev/zero >&2; cat; echo done >&2"), {.stdin_data = input});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, input);
  // 300000 zero bytes, then the five bytes of "done" and its newline.
  EXPECT_EQ(r->err.size(), 300000u + 5u);
  EXPECT_TRUE(r->err.ends_with("done\n"));
}

TEST(ProcessRun, ChildThatIgnoresItsInputEndsNormally) {
  // The child exits without reading the 1 MiB, so the write meets a closed pipe. That must neither
  // turn into an error nor end this process by SIGPIPE.
  auto r = run(sh("exit 4"), {.stdin_data = std::string(1 << 20, 'y')});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code(), 4);
  EXPECT_FALSE(r->success());
}

TEST(ProcessRun, StatusOutcomes) {
  struct Case {
    std::string script;
    std::optional<int> code, signal;
  };
  // In the third case the shell kills itself: a child ended by a signal has no exit code, and an
  // exited one has no signal.
  const Case cases[] = {
      {"exit 0", 0, std::nullopt}, {"exit 3", 3, std::nullopt}, {"kill -TERM $$", std::nullopt, SIGTERM}};
  for (const auto& c : cases) {
    auto r = run(sh(c.script));
    ASSERT_TRUE(r) << c.script;
    EXPECT_EQ(r->exit_code(), c.code) << c.script;
    EXPECT_EQ(r->signal(), c.signal) << c.script;
    // An absent code compares unequal to 0, so the signal case expects no success.
    EXPECT_EQ(r->success(), c.code == 0) << c.script;
  }
}

TEST(ProcessRun, OutputCapKeepsTheStartAndDrainsTheRest) {
  auto r =
      run(sh("head -c 200000 /dev/zero; head -c 50 /dev/zero >&2"), {.output_cap = 1000, .stderr_cap = 10});
  ASSERT_TRUE(r);
  // Success means that the child could write all 200000 bytes: what exceeds the cap is read and
  // thrown away, so the child does not block on a full pipe.
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out.size(), 1000u);
  EXPECT_TRUE(r->out_truncated);
  EXPECT_EQ(r->err.size(), 10u);
  EXPECT_TRUE(r->err_truncated);
}

TEST(ProcessRun, InheritedStandardErrorIsNotCaptured) {
  auto r = run(sh("echo out; echo err >&2"), {.inherit_stderr = true});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "");
}

TEST(ProcessRun, EnvironmentWorkingDirectoryAndSearchPath) {
  const fs::path dir = fs::temp_directory_path();
  auto r = run(
      {"sh", "-c", "printf '%s|%s|' \"$ONLY\" \"$HOME\"; pwd"},
      {.search_path = true, .environment = std::vector<std::string>{"ONLY=here"}, .working_directory = dir});
  ASSERT_TRUE(r) << r.error().display();
  // The given list replaces the environment, so HOME comes out empty between the bars. The
  // directory is made canonical because the temporary path may be a symbolic link.
  EXPECT_EQ(r->out, "here||" + fs::canonical(dir).native() + "\n");
}

TEST(ProcessRun, StandardInputIsNullUnlessInherited) {
  // This process's input is, for the test, a file of known content.
  const fs::path file = fs::temp_directory_path() / ("stdin-" + std::to_string(::getpid()));
  std::ofstream(file) << "ours";
  // Kept so that the real standard input can be put back before the checks on the results.
  const int saved = ::dup(STDIN_FILENO);
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDIN_FILENO);
  ::close(fd);
  // This run comes first on purpose: if it read the file, the shared file offset would move to the
  // end and the inherited run would get nothing.
  auto null_input = run({"/bin/cat"});
  auto inherited = run({"/bin/cat"}, {.inherit_stdin = true});
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  fs::remove(file);
  ASSERT_TRUE(null_input && inherited);
  EXPECT_EQ(null_input->out, "");
  EXPECT_EQ(inherited->out, "ours");
}

TEST(ProcessRun, StartFailuresAreErrors) {
  auto missing = run({"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().raw_os_error(), ENOENT);
  auto not_on_path = run({"sh"});  // without search_path, a bare name is a path
  EXPECT_FALSE(not_on_path);
  // An empty argument list names no program and is an error as well.
  EXPECT_FALSE(run({}));
}

TEST(ProcessRun, TimeOutKillsTheWholeGroup) {
  // The shell prints the id of its background sleep and then waits, so both are running when the
  // time is up.
  auto r =
      run(sh("sleep 60 & echo $!; wait"), {.timeout = Duration::from_millis(200), .process_group = true});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->signal(), SIGKILL);
  // The id was printed before the time-out, so output read up to then is still returned; stoi
  // stops at the newline.
  const pid_t background = std::stoi(r->out);
  EXPECT_TRUE(gone(background));
}

TEST(ProcessRun, TimeOutReturnsWhileALeftoverHoldsThePipes) {
  // Without a group of its own only the child is killed; what it started keeps the pipes open.
  auto r = run(sh("sleep 60 & echo $!; exec sleep 60"), {.timeout = Duration::from_millis(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  const pid_t leftover = std::stoi(r->out);
  // The leftover must still run, which shows that the kill reached the child alone. It is then
  // ended here so that it does not outlive the test.
  ASSERT_TRUE(alive(leftover));
  ::kill(leftover, SIGKILL);
  EXPECT_TRUE(gone(leftover));
}

TEST(ProcessRun, StopRequestKillsTheChild) {
  std::stop_source stop;
  std::thread stopper;
  // The child says it runs before the stop is requested, through a file it writes.
  const fs::path flag = fs::temp_directory_path() / ("process-stop-" + std::to_string(::getpid()));
  // A file left by an earlier run with the same process id would trigger the stop too early.
  fs::remove(flag);
  stopper = std::thread([&] {
    while (!fs::exists(flag)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop.request_stop();
  });
  // With exec, sleep takes over the shell's process, so the kill hits the sleeper itself and
  // leaves nothing behind.
  auto r = run(sh("echo > '" + flag.native() + "'; exec sleep 60"), {.stop = stop.get_token()});
  stopper.join();
  fs::remove(flag);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->signal(), SIGKILL);
}

class ProcessRunAsync : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = base::Runtime::build({.worker_threads = 2});
    ASSERT_TRUE(built);
    rt_ = std::move(*built);
    pid_file_ = fs::temp_directory_path() / ("process-async-" + std::to_string(::getpid()));
    fs::remove(pid_file_);
  }
  void TearDown() override { fs::remove(pid_file_); }

  // Races the run against the child's pid appearing in the file: the run's wait is cancelled
  // once the child is known to run. Gives the child's pid.
  pid_t abandon(OnAbandon mode) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The id is written to a second name and then renamed, so the file appears with its content
    // complete. The shell's id stays valid after exec.
    auto child =
        base::process::run_async(sh("echo $$ > '" + pid_file_.native() + ".tmp'; mv '" + pid_file_.native() +
                                    ".tmp' '" + pid_file_.native() + "'; exec sleep 60"),
                                 {.on_abandon = mode});
    // The path is passed as a parameter and not captured: a coroutine keeps its parameters,
    // whereas captures would go with the temporary lambda.
    auto appeared = [](fs::path p) -> base::Task<void> {
      while (!fs::exists(p)) co_await base::sleep(Duration::from_millis(2));
    }(pid_file_);
    auto raced = base::block_on(*rt_, [](auto a, auto b) -> base::Task<bool> {
      // The first side to finish cancels the other. Index 1 means that the file appeared first, so
      // it was the run that lost its wait.
      auto r = co_await (std::move(a) || std::move(b));
      co_return r.index() == 1;
    }(std::move(child), std::move(appeared)));
    EXPECT_TRUE(raced);
    std::ifstream in(pid_file_);
    // Stays 0 if nothing can be read, which the callers check for before they use the id.
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  std::shared_ptr<base::Runtime> rt_;
  fs::path pid_file_;
};

TEST_F(ProcessRunAsync, RunsOnTheBlockingPool) {
  auto r = base::block_on(*rt_, base::process::run_async(sh("echo out; echo err >&2"), {}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST_F(ProcessRunAsync, AbandonedWaitKillsAndReapsTheChild) {
  const pid_t pid = abandon(OnAbandon::Kill);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone(pid));
}

TEST_F(ProcessRunAsync, DetachedChildRunsOnAndIsReapedWhenItEnds) {
  // Cancelling the wait must leave the child running here, so the test has to end it itself.
  const pid_t pid = abandon(OnAbandon::Detach);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(alive(pid));
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(gone(pid));  // reaped by the blocking pool, not left as this process's zombie
}

TEST(ProcessStartDetached, StartsAndReportsExecFailures) {
  const fs::path out = fs::temp_directory_path() / ("process-detached-" + std::to_string(::getpid()));
  fs::remove(out);
  ASSERT_TRUE(base::process::start_detached(sh("echo started > '" + out.native() + "'")));
  while (!fs::exists(out)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  fs::remove(out);
  // Neither the program nor the intermediate is left as this process's child.
  int status = 0;
  // The wait covers any child, so this also relies on the earlier tests having left none behind.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // A failed exec comes back to the caller as an error with its errno, although the program would
  // have run detached.
  auto missing = base::process::start_detached({"/nonexistent/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().raw_os_error(), ENOENT);
}

}  // namespace
