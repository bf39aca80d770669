#pragma once
// The HTTP/1.1 and HTTP/2 client engine: a connection pool per engine, HTTP/1.1 exchanges parsed
// with Beast, HTTP/2 sessions multiplexed with nghttp2 (only where ALPN agreed on "h2"), and a
// per-request capture of the connection used, through which that connection can be poisoned.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_http_client/stream.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_runtime_api/http/uri.h"
#include "klt_tamber_types/body.h"

namespace klt_tamber_http_client::engine {

using klt_tamber_runtime_api::http::HeaderField;
using klt_tamber_runtime_api::http::Uri;
using klt_tamber_types::body::SdkBody;

// Opens a new connection for a target; the engine calls it whenever the pool has none to give.
class MakeConnection {
 public:
  virtual ~MakeConnection() = default;
  virtual base::Task<base::Result<BoxStream, BoxError>> connect(const Uri& target) const = 0;
};

struct EngineOptions {
  base::Duration pool_idle_timeout = base::Duration::from_secs(90);
  // Caps on what a peer may make us hold: a response head, and a response body.
  size_t max_header_bytes = 1 << 20;
  uint64_t max_body_bytes = uint64_t{64} << 30;
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> pool_timer;
  std::optional<klt_tamber_async::time::SharedTimeSource> time_source;
};

struct EngineRequest {
  std::string method;
  Uri uri;
  std::vector<HeaderField> headers;
  SdkBody body;
};

struct EngineResponse {
  uint16_t status = 0;
  std::vector<HeaderField> headers;
  std::unique_ptr<klt_tamber_types::body::BodyStream> body;
  bool http2 = false;
};

// The connection the engine chose for a request, as the capture handle reports it.
struct CapturedConnection {
  ConnInfo info;
  std::function<void()> poison;
};

// Shared between the request and whoever asked to capture its connection.
class CaptureHandle {
 public:
  CaptureHandle() : st_(std::make_shared<State>()) {}
  std::optional<CapturedConnection> connection_metadata() const {
    std::lock_guard lk(st_->mu);
    return st_->conn;
  }
  void set(CapturedConnection c) const {
    std::lock_guard lk(st_->mu);
    st_->conn = std::move(c);
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::optional<CapturedConnection> conn;
  };
  std::shared_ptr<State> st_;
};

class Pool;

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  static std::shared_ptr<Engine> create(std::shared_ptr<const MakeConnection> connector,
                                        EngineOptions options);
  ~Engine();

  // Completes when the response head has arrived; the body is read through EngineResponse::body.
  base::Task<base::Result<EngineResponse, BoxError>> send(EngineRequest request,
                                                          std::optional<CaptureHandle> capture = {});

  // Connections parked in the pool (HTTP/1.1 idle ones and open HTTP/2 sessions).
  size_t pooled_connections() const;
  // Connections opened so far.
  size_t connections_opened() const { return opened_.load(); }
  const EngineOptions& options() const { return options_; }

 private:
  Engine(std::shared_ptr<const MakeConnection> connector, EngineOptions options);
  std::shared_ptr<const MakeConnection> connector_;
  EngineOptions options_;
  std::shared_ptr<Pool> pool_;
  std::atomic<size_t> opened_{0};
};

}  // namespace klt_tamber_http_client::engine
