#pragma once
// The client runtime's HTTP request and body, in the shape the interceptor context needs: moved,
// lent and copied whole. A body copies only when it can be replayed (held in memory).

#include <optional>
#include <string>
#include <utility>

#include "base/debug.h"
#include "klt_tamber_runtime_api/http/headers.h"

namespace klt_tamber_runtime_api::http {

class SdkBody {
 public:
  SdkBody() = default;
  static SdkBody from_bytes(std::string bytes) { return SdkBody(std::move(bytes), true); }
  // A body that can be read once only (a stream): it has no copy.
  static SdkBody one_shot(std::string bytes) { return SdkBody(std::move(bytes), false); }

  std::optional<SdkBody> try_clone() const {
    if (!replayable_) return std::nullopt;
    return SdkBody(bytes_, true);
  }
  const std::string& bytes() const { return bytes_; }

  // Never the bytes: bodies of sign-in calls carry tokens.
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("SdkBody")
        .field_display("kind", replayable_ ? "Once" : "Streaming")
        .field("len", bytes_.size())
        .finish();
  }

 private:
  SdkBody(std::string b, bool r) : bytes_(std::move(b)), replayable_(r) {}
  std::string bytes_;
  bool replayable_ = true;
};

class Request {
 public:
  Request() = default;
  Request(std::string method, std::string uri, SdkBody body = {})
      : method_(std::move(method)), uri_(std::move(uri)), body_(std::move(body)) {}

  const std::string& method() const { return method_; }
  const std::string& uri() const { return uri_; }
  void set_uri(std::string uri) { uri_ = std::move(uri); }
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  SdkBody& body() { return body_; }
  const SdkBody& body() const { return body_; }

  // Same method, URI and headers with a copy of the body; nothing when the body cannot be copied.
  std::optional<Request> try_clone() const {
    auto body = body_.try_clone();
    if (!body) return std::nullopt;
    Request r(method_, uri_, std::move(*body));
    r.headers_ = headers_;
    return r;
  }

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Request")
        .field("method", method_)
        .field("uri", uri_)
        .field("headers", headers_)
        .field("body", body_)
        .finish();
  }

 private:
  std::string method_ = "GET";
  std::string uri_;
  Headers headers_;
  SdkBody body_;
};

}  // namespace klt_tamber_runtime_api::http
