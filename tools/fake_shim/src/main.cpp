// A scripted terminal shim: connects to the remote socket, handshakes, sends one edit-buffer hook,
// answers pings and one run-process request, then leaves. Each step is printed on its own line so a
// test can follow the conversation.
//
//   fake_shim SOCKET [--id ID]

#include <chrono>
#include <cstdio>
#include <string>

#include "fake_shim/shim_client.h"
#include "yeb_proto/messages.h"

namespace {

using fake_shim::hex;
using remote::Clientbound;
using remote::Hostbound;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fake_shim SOCKET [--id ID]\n");
    return 64;
  }
  const std::string socket = argv[1];
  std::string id = "fake-shim";
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--id") id = argv[i + 1];
  }

  std::string error;
  auto client = fake_shim::FrameClient::connect(socket, &error);
  if (!client) {
    say("connect failed: " + error);
    return 2;
  }
  say("connected");
  auto first = client->recv_payload();
  if (!first) {
    say("closed before any frame");
    return 3;
  }
  say("frame " + hex(*first));

  Hostbound hs;
  hs.mutable_handshake()->set_id(id);
  hs.mutable_handshake()->set_secret("s3cret");
  client->send(hs);
  for (;;) {
    auto p = client->recv_payload();
    if (!p) {
      say("no handshake response");
      return 4;
    }
    Clientbound c;
    c.ParseFromArray(p->data(), static_cast<int>(p->size()));
    if (c.has_handshake_response()) {
      say("handshake " + hex(*p));
      break;
    }
  }

  Hostbound hook;
  hook.mutable_request()->set_nonce(7);
  auto* eb = hook.mutable_request()->mutable_edit_buffer();
  eb->mutable_context()->set_session_id("shim-own-id");
  eb->mutable_context()->set_pid(42);
  eb->set_text("git st");
  eb->set_cursor(6);
  client->send(hook);
  say("sent edit_buffer");

  bool answered = false;
  bool got_response = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(answered && got_response) && std::chrono::steady_clock::now() < deadline) {
    auto p = client->recv_payload(500);
    if (!p) continue;
    Clientbound c;
    c.ParseFromArray(p->data(), static_cast<int>(p->size()));
    if (c.has_ping()) {
      Hostbound pong;
      pong.mutable_pong();
      client->send(pong);
    } else if (c.has_request() && c.request().has_run_process()) {
      const auto& rp = c.request().run_process();
      say("run_process nonce=" + std::to_string(c.request().nonce()) + " executable=" + rp.executable());
      Hostbound answer;
      answer.mutable_response()->set_nonce(c.request().nonce());
      answer.mutable_response()->mutable_run_process()->set_stdout("ran " + rp.executable());
      client->send(answer);
      answered = true;
    } else if (c.has_response()) {
      say("response " + hex(*p));
      got_response = true;
    } else {
      say("frame " + hex(*p));
    }
  }
  client->close();
  say(answered && got_response ? "done" : "incomplete");
  return answered && got_response ? 0 : 5;
}
