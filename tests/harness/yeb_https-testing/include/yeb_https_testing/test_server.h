/*
 * Serves canned responses from a background thread on a loopback port that the system picks. The
 * constructor binds, reads the port back and only then starts the thread, so port() is valid as
 * soon as the object exists. For each connection the thread reads up to the blank line after the
 * headers, fills a TestRequest, sends what the handler returns and closes. The two response
 * helpers build text in the form the handler must return.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread, one request per connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct TestRequest {
  std::string method;
  std::string path;
  std::string headers;  // raw header block, lower-cased names kept as sent
  std::string header(std::string_view name) const {
    // Lower-casing goes byte by byte and keeps the length, so a position found in this copy also
    // fits the original, from which the value is taken with its case intact.
    std::string lower_headers;
    for (char c : headers) lower_headers += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading newline and the colon tie the match to a whole name: "type" does not match
    // inside "Content-Type". The first header is found too, because the block starts with the line
    // break that ends the request line.
    std::string key = "\n" + std::string(name) + ":";
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto pos = lower_headers.find(key);
    // A missing header and one with an empty value both give an empty string.
    if (pos == std::string::npos) return {};
    auto start = pos + key.size();
    auto end = headers.find("\r\n", start);
    std::string v = headers.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    return v;
  }
};

class TestServer {
 public:
  // handler returns the whole response after the status line's "HTTP/1.1 ".
  explicit TestServer(std::function<std::string(const TestRequest&)> handler, bool answer = true)
      : handler_(std::move(handler)), answer_(answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TestServer() {
    // The order matters: the thread uses fd_ until it has been joined, so the socket is closed
    // last.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void run() {
    std::vector<int> held;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit lets the loop look at stop_ again when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      if (!answer_) {
        // Kept open so that the client sees a silent server and not a closed connection, which is
        // what a timeout test needs; they are closed when the loop ends.
        held.push_back(c);  // accept and never answer
        continue;
      }
      std::string req;
      char buf[4096];
      // The headers may arrive in several pieces, so reading goes on until the blank line or until
      // the client stops sending.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      TestRequest r;
      auto sp1 = req.find(' ');
      auto sp2 = req.find(' ', sp1 + 1);
      if (sp1 != std::string::npos && sp2 != std::string::npos) {
        r.method = req.substr(0, sp1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from
        // position 4.
        r.path = req.substr(sp1 + 1, sp2 - sp1 - 1);
        r.headers = req.substr(req.find("\r\n"));
      }
      // The handler runs on the server's thread, so state it shares with the test needs
      // synchronisation.
      std::string resp = "HTTP/1.1 " + handler_(r);
      ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      ::close(c);
    }
    for (int c : held) ::close(c);
  }

  std::function<std::string(const TestRequest&)> handler_;
  bool answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each extra header must end with its own "\r\n", since the blank line follows directly. The
// length is in bytes: "hi" gives 2.
inline std::string ok_response(const std::string& body, const std::string& extra_headers = "") {
  return "200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
         extra_headers + "\r\n" + body;
}

inline std::string redirect_response(const std::string& location) {
  return "302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}
