#pragma once
// One libsoup session with our redirect handling; shared by the two clients.

#include <libsoup/soup.h>

#include <functional>
#include <optional>
#include <string>

#include "yeb_https/http.h"
#include "yeb_https/shared_client.h"

namespace yeb_https::detail {

struct SessionOptions {
  std::optional<std::string> user_agent;
  GTlsDatabase* tls_database = nullptr;  // null: the system's trust store
  SoupCookieJar* cookie_jar = nullptr;
  unsigned io_timeout_secs = 30;
  unsigned idle_timeout_secs = 90;
  unsigned max_redirects = 10;
  // A descriptor the TLS database reads from; closed with the session.
  int owned_fd = -1;
  // Whether to follow a redirect to this address; unset follows every one.
  std::function<bool(GUri*)> follow_redirect;
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // With `sink`, the body goes there and the response's stays empty; `total_timeout` bounds it all.
  [[nodiscard]] base::Result<Response, error::Error> send(const Request& request,
                                                          const ChunkSink* sink = nullptr,
                                                          std::optional<base::Duration> total_timeout = {});

 private:
  SoupSession* session_;
  // Sent with each request that names no User-Agent of its own (the session's would replace it).
  std::optional<std::string> user_agent_;
  std::function<bool(GUri*)> follow_redirect_;
  unsigned max_redirects_;
  int owned_fd_;
};

// The store's anchors as a TLS database; null with the reason in `error`. `fd_out` must live as
// long as the database (the session closes it).
GTlsDatabase* tls_database_from(const shared_client::RootStore& store, int& fd_out, std::string& error);

// A proxy resolver from the standard proxy variables (upper or lower case).
GProxyResolver* proxy_resolver_from_env();

}  // namespace yeb_https::detail
