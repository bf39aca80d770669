/*
 * Checks how yeb_ipc cuts a byte stream into messages and puts messages onto one, mostly over a
 * real Unix socket pair. The receive tests write hand-cut bytes to the raw peer descriptor, and
 * recv_message takes frames from the BufferedReader at the other end, with outcome turning the
 * result into comparable text. The reader keeps its buffer between calls, so a later receive
 * depends on what an earlier one left there. Sending is checked by reading the peer, and with
 * writers that fail.
 */
#include "yeb_ipc/framed.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/async/timer.h"
#include "support.h"
#include "yeb_proto/messages.h"

namespace yeb_ipc {
namespace {

using testing::run;
using Socket = boost::asio::local::stream_protocol::socket;
using Bytes = std::vector<std::uint8_t>;
using remote::Hostbound;

Hostbound handshake(const std::string& id) {
  Hostbound h;
  h.mutable_handshake()->set_id(id);
  return h;
}

Bytes frame_of(const Hostbound& m) {
  auto b = yeb_proto::encode_yeb_protobuf(m).value();
  return Bytes(b.span().begin(), b.span().end());
}

// Builds a frame by hand so that a test can choose tag and payload freely: two marker bytes, the
// tag, the payload size as eight bytes with the highest first, then the payload. The 24-byte JSON
// payload below gives seven zero bytes and 0x18. The tag is copied at whatever length it has, so
// it must be eight characters to keep the header at 18 bytes.
Bytes raw_frame(std::string_view tag, const Bytes& payload) {
  Bytes out = {0x1B, 0x40};
  out.insert(out.end(), tag.begin(), tag.end());
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One recv_message result as text: the message's text form, "none", or "err: " and the error text.
std::string outcome(const base::Result<std::optional<Hostbound>, RecvError>& r) {
  if (!r) return "err: " + r.error().display();
  if (!*r) return "none";
  return yeb_proto::text_form(**r);
}

// The reader's end of a socket pair and the raw peer descriptor the test writes to.
struct Pair {
  Pair() {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    // The socket takes over fds[0] and closes it with the reader; fds[1] stays a plain descriptor
    // that Pair itself must close.
    reader.emplace(Socket(testing::runtime()->executor(), boost::asio::local::stream_protocol(), fds[0]));
    peer = fds[1];
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  std::optional<BufferedReader<Socket>> reader;
  int peer = -1;
};

struct Case {
  const char* name;
  std::vector<Bytes> chunks;  // written one at a time, a little apart
  bool eof;
  std::vector<std::string> outcomes;
};

TEST(Framed, ReceiveTable) {
  const Bytes a = frame_of(handshake("a"));
  const Bytes b = frame_of(handshake("b"));
  const std::string ta = yeb_proto::text_form(handshake("a"));
  const std::string tb = yeb_proto::text_form(handshake("b"));
  std::vector<Bytes> bytewise;
  for (auto byte : a) bytewise.push_back({byte});
  // Ten bytes, marker and tag but no length. The reader has to drop exactly these for the frame
  // glued on behind them to be read as a message.
  const Bytes bad_header = cat({{0x1B, 0x41}, Bytes(8, 'x')});
  const Bytes json = raw_frame("yeb-json", Bytes{'{', '"', 'h', 'a', 'n', 'd', 's', 'h', 'a', 'k', 'e', '"',
                                                 ':', '{', '"', 'i', 'd', '"', ':', '"', 'b', '"', '}', '}'});
  // The length bytes spell 0x01000001, which is 16,777,217, one more than 16 MiB. No payload
  // follows and the peer stays open, so the error has to come from the header alone; waiting for
  // the body would hang the test.
  const Bytes too_large = {0x1B, 0x40, 'y', 'e', 'b', '-', 'p', 'b', 'u', 'f', 0, 0, 0, 0, 1, 0, 0, 1};

  const std::vector<Case> cases = {
      {"two frames in one read", {cat({a, b})}, false, {ta, tb}},
      {"one byte at a time", bytewise, false, {ta}},
      {"nine bytes then the rest",
       {Bytes(a.begin(), a.begin() + 9), Bytes(a.begin() + 9, a.end())},
       false,
       {ta}},
      {"end of stream between frames", {a}, true, {ta, "none"}},
      {"end of stream mid-frame", {Bytes(a.begin(), a.begin() + 5)}, true, {"err: unexpected end of file"}},
      {"bad start marker drops ten bytes",
       {cat({bad_header, a})},
       false,
       {"err: invalid message header 1b41 (raw type 7878787878787878)", ta}},
      {"unknown kind tag", {raw_frame("yeb-nope", {})}, false, {"err: invalid message type"}},
      {"undecodable frame then a good one",
       {cat({raw_frame("yeb-pbuf", {0xFF, 0xFF}), b})},
       false,
       {"*decode*", tb}},
      {"empty protobuf frame", {raw_frame("yeb-pbuf", {})}, false, {yeb_proto::text_form(Hostbound())}},
      {"json frame", {json}, false, {tb}},
      {"frame over the size cap", {too_large}, false, {"*exceeds the maximum*"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    std::thread writer([&] {
      for (const auto& chunk : c.chunks) {
        ASSERT_EQ(::write(p.peer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Ends the stream but leaves the descriptor open, so that ~Pair is still the one to close
      // it.
      if (c.eof) ::shutdown(p.peer, SHUT_WR);
    });
    for (const auto& want : c.outcomes) {
      auto got = outcome(run(recv_message<Hostbound>(*p.reader)));
      // For "*decode*" the substr call keeps the six characters between the asterisks. The second
      // check makes sure they were found in an error and not in a message.
      if (want.front() == '*') {
        EXPECT_NE(got.find(want.substr(1, want.size() - 2)), std::string::npos) << got;
        EXPECT_EQ(got.rfind("err: ", 0), 0u) << got;
      } else {
        EXPECT_EQ(got, want);
      }
    }
    // The thread holds references to p and c, so it must finish before they go; destroying an
    // unjoined std::thread would also end the process.
    writer.join();
  }
}

TEST(Framed, SecondFrameOfOneReadComesFromTheBuffer) {
  Pair p;
  const Bytes both = cat({frame_of(handshake("a")), frame_of(handshake("b"))});
  ASSERT_EQ(::write(p.peer, both.data(), both.size()), static_cast<ssize_t>(both.size()));
  EXPECT_EQ(outcome(run(recv_message<Hostbound>(*p.reader))), yeb_proto::text_form(handshake("a")));
  EXPECT_EQ(p.reader->buffer().len(), frame_of(handshake("b")).size());
  // The peer is gone now; the buffered frame still comes out whole.
  ::close(p.peer);
  // Keeps ~Pair from closing the same number again, which by then could belong to another
  // descriptor.
  p.peer = -1;
  EXPECT_EQ(outcome(run(recv_message<Hostbound>(*p.reader))), yeb_proto::text_form(handshake("b")));
  EXPECT_EQ(outcome(run(recv_message<Hostbound>(*p.reader))), "none");
}

TEST(Framed, AbandonedReceiveKeepsBytesAlreadyRead) {
  Pair p;
  const Bytes a = frame_of(handshake("abandoned"));
  ASSERT_EQ(::write(p.peer, a.data(), 7), 7);
  // Seven bytes hold the marker and five characters of the tag, so no frame can be complete and
  // the receive waits until the timeout drops it. What it had read must stay in the reader and not
  // go with the dropped task, or the next receive would begin mid-frame.
  auto first = run(base::timeout(base::Duration::from_millis(50), recv_message<Hostbound>(*p.reader)));
  ASSERT_FALSE(first.has_value());  // elapsed
  EXPECT_EQ(p.reader->buffer().len(), 7u);
  ASSERT_EQ(::write(p.peer, a.data() + 7, a.size() - 7), static_cast<ssize_t>(a.size() - 7));
  EXPECT_EQ(outcome(run(recv_message<Hostbound>(*p.reader))), yeb_proto::text_form(handshake("abandoned")));
}

TEST(Framed, SendWritesOneFrameAndLogsIt) {
  base::log::ScopedCapture capture;
  Pair p;
  auto sent = run(send_message(*p.reader, handshake("x")));
  ASSERT_TRUE(sent.has_value());
  Bytes got(64);
  auto n = ::read(p.peer, got.data(), got.size());
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, frame_of(handshake("x")));
  ASSERT_EQ(capture.sink().events().size(), 1u);
  EXPECT_EQ(capture.sink().events()[0].line(),
            "TRACE yeb_ipc::send_message: Sent message message=" + yeb_proto::text_form(handshake("x")));
}

// A writer whose every write reports 0 bytes.
struct ZeroWriter {
  template <class Buffer, class Token>
  base::Task<std::tuple<boost::system::error_code, std::size_t>> async_write_some(Buffer, Token) {
    // No error goes with the zero count, so the sender has to take the count itself as a failure;
    // trying again would never end.
    co_return std::make_tuple(boost::system::error_code(), std::size_t{0});
  }
};

TEST(Framed, SendErrors) {
  ZeroWriter zero;
  auto r = run(send_message(zero, handshake("x")));
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().get<SendError::Io>(), nullptr);
  EXPECT_EQ(r.error().display(), "write zero");

  Pair p;
  ::close(p.peer);
  p.peer = -1;
  auto closed = run(send_message(*p.reader, handshake("x")));
  ASSERT_FALSE(closed.has_value());
  ASSERT_NE(closed.error().get<SendError::Io>(), nullptr);
  EXPECT_EQ(closed.error().get<SendError::Io>()->error.raw_os_error(), EPIPE);
}

// A reset, a broken pipe and an early end of file can also mean a lost peer, yet is_disconnect
// must answer false for them, so it is no general test for one.
TEST(Framed, IsDisconnectOnlyForAbortedConnections) {
  EXPECT_TRUE(RecvError(RecvError::Io{IoError::from_errno(ECONNABORTED)}).is_disconnect());
  EXPECT_FALSE(RecvError(RecvError::Io{IoError::from_errno(ECONNRESET)}).is_disconnect());
  EXPECT_FALSE(RecvError(RecvError::Io{IoError::from_errno(EPIPE)}).is_disconnect());
  EXPECT_FALSE(RecvError(RecvError::Io{IoError(IoErrorKind::UnexpectedEof)}).is_disconnect());
  EXPECT_FALSE(RecvError(RecvError::InvalidMessageType{}).is_disconnect());
  EXPECT_EQ(RecvError(RecvError::InvalidMessageType{}).display(), "invalid message type");
}

}  // namespace
}  // namespace yeb_ipc
