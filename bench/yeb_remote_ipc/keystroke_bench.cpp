// The keystroke road on the remote socket: an edit-buffer hook frame written by a shim, read and
// decoded by the server, stamped and handed to the hook handler, which updates the registry. Dozens
// of shims stay connected; each iteration is one hook from the next shim in turn, timed from the
// write to the handler's call. Reports the median and the 99th percentile.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "fake_shim/shim_client.h"
#include "yeb_proto/frame.h"
#include "yeb_remote_ipc/remote.h"

namespace {

using yeb_remote_ipc::HookResult;
using yeb_remote_ipc::RemoteHookHandler;
using yeb_remote_ipc::SessionId;
using yeb_remote_ipc::YebtermState;
namespace yebterm = yeb_remote_ipc::yebterm;

class CountingHandler : public RemoteHookHandler {
 public:
  std::atomic<std::uint64_t> calls{0};

  base::Task<HookResult> edit_buffer(::local::EditBufferHook hook, SessionId id,
                                     std::shared_ptr<YebtermState> state) override {
    const auto now = yebterm::DateTime::now_local();
    state->with_update(id, [&](yebterm::YebtermSession& s) { return s.apply_edit_buffer(hook, now); });
    calls.fetch_add(1, std::memory_order_release);
    calls.notify_one();
    co_return std::nullopt;
  }
  base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook, SessionId,
                                         std::shared_ptr<YebtermState>) override {
    co_return std::nullopt;
  }
  base::Task<HookResult> prompt(::local::PromptHook, SessionId, std::shared_ptr<YebtermState>) override {
    co_return std::nullopt;
  }
  base::Task<HookResult> pre_exec(::local::PreExecHook, SessionId, std::shared_ptr<YebtermState>) override {
    co_return std::nullopt;
  }
  base::Task<HookResult> post_exec(::local::PostExecHook, SessionId, std::shared_ptr<YebtermState>) override {
    co_return std::nullopt;
  }
};

base::Task<void> serve(std::filesystem::path path, std::shared_ptr<YebtermState> state,
                       std::shared_ptr<CountingHandler> handler) {
  (void)co_await yeb_remote_ipc::remote::start_remote_ipc(path, state, handler);
}

void BM_EditBufferHookToHandler(benchmark::State& st) {
  const auto sessions = static_cast<std::size_t>(st.range(0));
  auto rt = base::Runtime::build({.worker_threads = 4}).value();
  char tmpl[] = "/tmp/ybenchXXXXXX";
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  const auto socket = dir / "torvorun" / "remote.sock";
  auto state = std::make_shared<YebtermState>();
  auto handler = std::make_shared<CountingHandler>();
  auto server = std::make_unique<base::JoinSet<void>>(*rt);
  server->spawn(serve(socket, state, handler));
  while (!std::filesystem::exists(socket)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::vector<fake_shim::FrameClient> shims;
  for (std::size_t i = 0; i < sessions; ++i) {
    auto c = fake_shim::FrameClient::connect(socket.native());
    if (!c) {
      st.SkipWithError("connect failed");
      return;
    }
    ::remote::Hostbound hs;
    hs.mutable_handshake()->set_id("bench-" + std::to_string(i));
    c->send(hs);
    shims.push_back(std::move(*c));
  }
  while (state->len() < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  ::remote::Hostbound hook;
  auto* eb = hook.mutable_request()->mutable_edit_buffer();
  eb->set_text("git commit -m \"fix the parser\"");
  eb->set_cursor(25);
  eb->mutable_context()->set_pid(4242);
  eb->mutable_context()->set_current_working_directory("/home/user/project");
  eb->mutable_context()->set_session_id("shim-chosen-id");
  const auto frame = yeb_proto::encode_yeb_protobuf(hook).value();

  std::vector<double> samples;
  samples.reserve(1 << 16);
  std::size_t next = 0;
  for (auto _ : st) {
    const auto before = handler->calls.load(std::memory_order_acquire);
    const auto start = std::chrono::steady_clock::now();
    shims[next].send_raw(frame.span());
    std::uint64_t seen = before;
    while (seen == before) {
      handler->calls.wait(seen, std::memory_order_acquire);
      seen = handler->calls.load(std::memory_order_acquire);
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    st.SetIterationTime(elapsed);
    samples.push_back(elapsed * 1e6);
    next = (next + 1) % shims.size();
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    st.counters["median_us"] = samples[samples.size() / 2];
    st.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
  shims.clear();
  while (state->len() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.reset();  // aborts the accept loop
  rt->shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_EditBufferHookToHandler)->Arg(1)->Arg(48)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
