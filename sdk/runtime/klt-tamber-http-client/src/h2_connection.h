#pragma once
// One HTTP/2 session over nghttp2: the streams it carries, its read and write loops, uploads framed
// as the peer's window allows.

#include <nghttp2/nghttp2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/async/mpsc.h"
#include "connection.h"

namespace klt_tamber_http_client::engine {

struct H2Event;
struct H2Stream;

class H2Conn : public std::enable_shared_from_this<H2Conn> {
 public:
  H2Conn(BoxStream io, const EngineOptions& opts);
  ~H2Conn();

  bool start(const base::Executor& ex);

  // Usable for a new request: alive, not poisoned, no GOAWAY seen, stream ids left.
  bool usable();
  bool dead();
  // No streams for longer than the idle timeout.
  bool idle_expired(base::SystemTime now);
  void close();

  const std::shared_ptr<ConnFlags>& flags() const { return flags_; }
  const ConnInfo& info() const { return info_; }

  void poison();

  base::Task<base::Result<EngineResponse, BoxError>> request(const EngineRequest& req, SdkBody body);

  // The body handed `n` bytes of stream `id` to its reader.
  void consume(int32_t id, size_t n);

  void cancel(int32_t id);

 private:
  void kick() { (void)kick_tx_->send(1); }

  static base::Task<void> read_loop(std::shared_ptr<H2Conn> self);

  static base::Task<void> write_loop(std::shared_ptr<H2Conn> self);

  void fail_all(BoxError why);

  static H2Stream* stream_of(nghttp2_session* session, int32_t id);

  static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user);

  void end_stream(H2Stream& s, BoxError e);

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user);

  static int on_data_chunk(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len,
                           void* user);

  // Under mu_: the upload task stops at its next look.
  static void mark_closed(H2Stream& s);

  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t code, void* user);

  // Frames what the body has ready; with nothing ready the stream waits for the upload task, which
  // resumes it. nghttp2 asks only as far as the peer's flow-control window allows.
  static ssize_t read_body(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*);

  // Reads a stream body into `up` while the stream is open, never more than the bound ahead of
  // what the session has framed.
  static base::Task<void> upload(std::weak_ptr<H2Conn> conn, std::shared_ptr<H2Stream> st, SdkBody body,
                                 std::unique_ptr<base::mpsc::Receiver<int>> room);

  friend class H2Body;

  BoxStream io_;
  EngineOptions opts_;
  ConnInfo info_;
  std::shared_ptr<ConnFlags> flags_ = std::make_shared<ConnFlags>();
  std::mutex mu_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::shared_ptr<H2Stream>> streams_;
  bool dead_ = false;
  BoxError death_;  // what ended the connection, for requests that come after
  bool goaway_ = false;
  bool close_when_idle_ = false;
  int32_t goaway_last_id_ = 0;
  uint32_t goaway_code_ = 0;
  base::SystemTime idle_since_;
  std::optional<base::mpsc::UnboundedSender<int>> kick_tx_;
  std::unique_ptr<base::mpsc::Receiver<int>> kick_rx_;
};

}  // namespace klt_tamber_http_client::engine
