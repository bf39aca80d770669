#pragma once
// A request and its answer, and the client handle that sends them. Sending blocks the calling
// thread and is safe from many threads at once; async callers run it on the blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "yeb_request/error.h"

namespace yeb_request {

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

 private:
  std::shared_ptr<detail::Session> session_;
};

}  // namespace yeb_request
