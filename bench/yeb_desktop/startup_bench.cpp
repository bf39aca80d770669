// Start-up of the desktop binary, headless, from exec to its main loop: wall time per start and the
// child's peak resident memory.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "torvo_test_harness/sandbox.h"

namespace {

// Starts the binary, reads its standard output until the main loop is up, then ends it. Returns
// the peak resident set in KiB, or -1 when it never got there.
long start_once(const torvo_test_harness::Sandbox& sb) {
  const std::string exe = torvo_test_harness::binary_path("torvo_cli_desktop").string();
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> env_text = sb.env();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string a0 = exe, a1 = "--no-dashboard", a2 = "--allow-multiple", a3 = "--ignore-immediate-update";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  std::string seen;
  char buf[4096];
  bool up = false;
  while (!up) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    up = seen.find("Main loop running") != std::string::npos;
  }
  ::kill(pid, SIGTERM);
  ::close(out[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  return up ? ru.ru_maxrss : -1;
}

void BM_StartupToMainLoop(benchmark::State& state) {
  torvo_test_harness::Sandbox sb;
  sb.unset_env("DISPLAY");
  sb.unset_env("WAYLAND_DISPLAY");
  sb.set_env("Y_LOG_LEVEL", "info");
  sb.set_env("NO_COLOR", "1");
  long peak = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const long kib = start_once(sb);
    const auto t1 = std::chrono::steady_clock::now();
    if (kib < 0) {
      state.SkipWithError("the binary did not reach its main loop");
      break;
    }
    peak = std::max(peak, kib);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
}
BENCHMARK(BM_StartupToMainLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
