// What framing and the strict decoder add to the runtime's own parse and serialise, on the two
// hottest messages: a shim's edit-buffer hook and the edit-buffer notification to the popup.

#include <benchmark/benchmark.h>

#include <string>

#include "yeb_proto/frame.h"
#include "yeb_proto/messages.h"
#include "yeb_proto/wire.h"

namespace {

yeb_common::ShellContext shell_context() {
  yeb_common::ShellContext c;
  c.set_pid(4242);
  c.set_ttys("/dev/ttys004");
  c.set_process_name("zsh");
  c.set_current_working_directory("/Users/someone/src/project");
  c.set_session_id("0e9d2c4c-2f7c-4a8e-9a53-8c6f6b0f9d11");
  c.set_terminal("iTerm2");
  c.set_hostname("laptop.local");
  c.set_shell_path("/bin/zsh");
  c.set_preexec(false);
  for (int i = 0; i < 40; ++i) {
    auto* v = c.add_environment_variables();
    v->set_key("VARIABLE_" + std::to_string(i));
    v->set_value("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin/" + std::to_string(i));
  }
  return c;
}

remote::Hostbound edit_buffer_hook() {
  remote::Hostbound m;
  auto* r = m.mutable_request();
  r->set_nonce(17);
  auto* h = r->mutable_edit_buffer();
  *h->mutable_context() = shell_context();
  h->set_text("git commit -m \"fix the frame reader\"");
  h->set_cursor(31);
  h->set_histno(1200);
  return m;
}

yeb::ServerOriginatedMessage edit_buffer_notification() {
  yeb::ServerOriginatedMessage m;
  m.set_id(12);
  auto* n = m.mutable_notification()->mutable_edit_buffer_notification();
  n->set_session_id("0e9d2c4c-2f7c-4a8e-9a53-8c6f6b0f9d11");
  n->set_cursor(31);
  n->set_buffer("git commit -m \"fix the frame reader\"");
  *n->mutable_context() = shell_context();
  return m;
}

void BM_EditBufferHookFrame_ParseAndDecode(benchmark::State& state) {
  auto frame = yeb_proto::encode_yeb_protobuf(edit_buffer_hook()).value();
  for (auto _ : state) {
    yeb_proto::Cursor cur{frame.span()};
    auto parsed = yeb_proto::YebMessage::parse(cur);
    auto msg = parsed->second.decode<remote::Hostbound>();
    benchmark::DoNotOptimize(msg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_EditBufferHookFrame_ParseAndDecode);

void BM_EditBufferHook_StrictDecode(benchmark::State& state) {
  std::string payload = edit_buffer_hook().SerializeAsString();
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  for (auto _ : state) {
    auto msg = yeb_proto::decode_protobuf<remote::Hostbound>(bytes);
    benchmark::DoNotOptimize(msg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_EditBufferHook_StrictDecode);

void BM_EditBufferHook_PlainParseFromArray(benchmark::State& state) {
  std::string payload = edit_buffer_hook().SerializeAsString();
  for (auto _ : state) {
    remote::Hostbound msg;
    bool ok = msg.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(msg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_EditBufferHook_PlainParseFromArray);

void BM_Notification_EncodeFrame(benchmark::State& state) {
  auto msg = edit_buffer_notification();
  for (auto _ : state) {
    auto frame = yeb_proto::encode_yeb_protobuf(msg);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_Notification_EncodeFrame);

void BM_Notification_PlainSerializeToString(benchmark::State& state) {
  auto msg = edit_buffer_notification();
  for (auto _ : state) {
    std::string out;
    msg.SerializeToString(&out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Notification_PlainSerializeToString);

void BM_LocalMessageJsonFrame_Decode(benchmark::State& state) {
  std::string json =
      R"({"command": {"id": "7", "noResponse": false, "openUiElement": {"element": 2, "route": "/help"}}})";
  yeb_proto::YebMessage frame(
      yeb_proto::Bytes(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())),
      yeb_proto::YebMessageType::Json);
  for (auto _ : state) {
    auto msg = frame.decode<local::LocalMessage>();
    benchmark::DoNotOptimize(msg);
  }
}
BENCHMARK(BM_LocalMessageJsonFrame_Decode);

}  // namespace

BENCHMARK_MAIN();
