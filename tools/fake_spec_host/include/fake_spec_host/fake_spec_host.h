#pragma once
// HTTPS servers on 127.0.0.1 that answer from a handler and record what they were sent. Each
// connection has a thread of its own, so a reply held back (hang) stalls only its own client.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake_spec_host {

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string path() const { return target.substr(0, target.find('?')); }
  // The first header of that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
  // The value of one cookie of the Cookie header, or none.
  std::optional<std::string> cookie(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hang = false;  // send nothing until the host goes away

  static Reply ok(std::string body, std::string content_type = "application/json");
  static Reply status_only(int status);
  static Reply redirect(std::string location, int status = 302);
  static Reply held() {
    Reply r;
    r.hang = true;
    return r;
  }
};

// A throw-away certificate authority and a server certificate for "localhost" and 127.0.0.1 it
// signed. The authority's certificate is written as PEM into `dir`.
class Authority {
 public:
  explicit Authority(const std::filesystem::path& dir);
  ~Authority();
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;
  const std::filesystem::path& ca_file() const { return ca_file_; }

  struct Keys;
  const Keys& keys() const { return *keys_; }

 private:
  std::unique_ptr<Keys> keys_;
  std::filesystem::path ca_file_;
};

class Host {
 public:
  using Handler = std::function<Reply(const Request&)>;
  Host(const Authority& authority, Handler handler);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  uint16_t port() const;
  // "https://<host>:<port>", by default with the address itself.
  std::string origin(std::string_view host = "127.0.0.1") const;
  // Every request answered or held so far, in arrival order.
  std::vector<Request> requests() const;
  size_t request_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace fake_spec_host
