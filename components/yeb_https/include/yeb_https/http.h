#pragma once
// A request and its answer, and the client handle that sends them. Sending blocks the calling
// thread and is safe from many threads at once; async callers run it on the blocking pool.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "yeb_https/error.h"

namespace yeb_https {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::string content_type = "application/octet-stream";

  static Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
  }
};

struct Response {
  unsigned status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string url;  // after the redirects that were followed
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// Receives the body piece by piece as it arrives; false stops the transfer, which then fails as
// cancelled.
using ChunkSink = std::function<bool(std::string_view chunk)>;

namespace detail {
class Session;
}

class Client {
 public:
  explicit Client(std::shared_ptr<detail::Session> session) : session_(std::move(session)) {}
  [[nodiscard]] base::Result<Response, error::Error> send(const Request& request) const;
  [[nodiscard]] base::Result<Response, error::Error> get(std::string_view url) const {
    return send(Request::get(std::string(url)));
  }
  // A GET whose body goes to `on_chunk` instead of the response, so a large download is never held
  // in memory. `total_timeout` bounds the whole exchange, body included.
  [[nodiscard]] base::Result<Response, error::Error> get_streaming(
      std::string_view url, const ChunkSink& on_chunk, std::optional<base::Duration> total_timeout) const;

 private:
  std::shared_ptr<detail::Session> session_;
};

}  // namespace yeb_https
