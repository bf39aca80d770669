/*
 * Sends HTTP requests over one libsoup session, following redirects in its own loop rather than
 * leaving them to the library. A call to Client goes to Session::send, which checks the URL, then
 * sends one message per hop until an answer is final, and hands its body to the caller or to a
 * sink. One cancellable is shared by the whole call: the deadline thread and the TLS version check
 * both stop the exchange through it, and each leaves a flag that later tells why. GLib errors
 * become HttpError values on the way out.
 */
#include "session.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "base/proxy_env.h"

namespace yeb_https {

// Names compare without regard to case, and the first match wins, so a header sent several times,
// such as Set-Cookie, has to be read from `headers` directly.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::ascii::iequals(k, name)) return v;
  }
  return std::nullopt;
}

base::Result<Response, error::Error> Client::send(const Request& request) const {
  return session_->send(request);
}

// The sink gets the body of the final answer whatever its status, and the caller learns that
// status only when the call returns.
base::Result<Response, error::Error> Client::get_streaming(
    std::string_view url, const ChunkSink& on_chunk, std::optional<base::Duration> total_timeout) const {
  return session_->send(Request::get(std::string(url)), &on_chunk, total_timeout);
}

namespace shared_client {

ProxyVariables proxy_variables() {
  base::proxy_env::Variables vars = base::proxy_env::read();
  // A variable that is empty counts as unset, so the resolver never gets an empty proxy address.
  const auto given = [](std::string& v) { return v.empty() ? std::nullopt : std::optional(std::move(v)); };
  return {given(vars.all), given(vars.http), given(vars.https), given(vars.no_proxy)};
}

}  // namespace shared_client

namespace detail {

namespace {

// Drops one reference at scope end, which covers the early returns in send. It takes over the
// caller's reference and adds none; copying is barred because two owners would release it twice.
template <class T>
struct GObjectPtr {
  T* p = nullptr;
  explicit GObjectPtr(T* x) : p(x) {}
  ~GObjectPtr() {
    if (p) g_object_unref(p);
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
};

// Takes ownership of `e`, which must not be null, and frees it after copying the message. Resolver
// failures count as Connect, like a refused connection; codes not named here stay Other.
error::HttpError http_error(GError* e) {
  using K = error::HttpError::Kind;
  K kind = K::Other;
  if (e->domain == G_TLS_ERROR) {
    kind = K::Tls;
  } else if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_TIMED_OUT:
        kind = K::TimedOut;
        break;
      case G_IO_ERROR_CANCELLED:
        kind = K::Cancelled;
        break;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        kind = K::Connect;
        break;
      default:
        break;
    }
  } else if (e->domain == G_RESOLVER_ERROR) {
    kind = K::Connect;
  }
  error::HttpError out(kind, e->message ? e->message : "unknown error");
  g_error_free(e);
  return out;
}

// Refuses a connection that negotiated a protocol older than TLS 1.2 before anything is sent on it.
struct TlsFloor {
  GCancellable* cancel;
  bool too_old = false;
};

// Runs for each network event of a message, but acts only once a TLS handshake is done. Any
// version value other than 1.2 or 1.3, an unknown one included, sets the flag before cancelling,
// so that send can tell this cancel from others.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer user) {
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKED || !G_IS_TLS_CONNECTION(connection)) return;
  const GTlsProtocolVersion v = g_tls_connection_get_protocol_version(G_TLS_CONNECTION(connection));
  if (v == G_TLS_PROTOCOL_VERSION_TLS_1_2 || v == G_TLS_PROTOCOL_VERSION_TLS_1_3) return;
  auto* floor = static_cast<TlsFloor*>(user);
  floor->too_old = true;
  g_cancellable_cancel(floor->cancel);
}

// Cancels the exchange when its time is up; the session's own time-outs only bound each wait.
class Deadline {
 public:
  // Without a limit no thread is started, and the object does nothing. With one, the thread sleeps
  // until `done_` is set or the time is up; the predicate keeps a spurious wake-up from counting
  // as either.
  Deadline(GCancellable* cancel, std::optional<base::Duration> limit) {
    if (!limit) return;
    const auto wait = std::chrono::milliseconds(static_cast<int64_t>(limit->as_millis()));
    thread_ = std::thread([this, cancel, wait] {
      std::unique_lock lock(mutex_);
      // False means that the time ran out with `done_` still unset. `fired_` is set before the
      // cancel, so whoever sees the cancelled operation also finds the reason.
      if (!cv_.wait_for(lock, wait, [this] { return done_; })) {
        fired_ = true;
        g_cancellable_cancel(cancel);
      }
    });
  }
  // Sets `done_` under the mutex so that the waiting thread cannot miss it, then joins, after
  // which nothing touches the cancellable or this object from the other thread.
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_ = false;
  std::thread thread_;
};

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The caller owns the returned reference. The `all` proxy is the default and the per-scheme ones
// override it: with `all` = A and `http` = B, http goes through B and https through A. The local
// strings may die on return because the resolver keeps its own copies.
GProxyResolver* proxy_resolver_from_env() {
  const auto vars = shared_client::proxy_variables();
  const auto& all = vars.all;
  const auto& no = vars.no_proxy;
  const std::vector<std::string> ignore =
      no ? base::proxy_env::no_proxy_entries(*no) : std::vector<std::string>();
  std::vector<const char*> ignore_c;
  for (const auto& s : ignore) ignore_c.push_back(s.c_str());
  // GLib finds the end of the list by its null entry.
  ignore_c.push_back(nullptr);
  GProxyResolver* r =
      g_simple_proxy_resolver_new(all ? all->c_str() : nullptr, const_cast<gchar**>(ignore_c.data()));
  if (vars.http)
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), "http", vars.http->c_str());
  if (vars.https)
    g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(r), "https", vars.https->c_str());
  return r;
}

// The session takes its own references to the database, resolver and cookie jar, so the caller
// still has to drop its own. Proxy variables are read here once; later changes to the environment
// do not reach this session.
Session::Session(SessionOptions options)
    : session_(soup_session_new()),
      user_agent_(std::move(options.user_agent)),
      follow_redirect_(std::move(options.follow_redirect)),
      max_redirects_(options.max_redirects),
      owned_fd_(options.owned_fd) {
  soup_session_set_timeout(session_, options.io_timeout_secs);
  soup_session_set_idle_timeout(session_, options.idle_timeout_secs);
  if (options.tls_database) soup_session_set_tls_database(session_, options.tls_database);
  GProxyResolver* proxies = proxy_resolver_from_env();
  soup_session_set_proxy_resolver(session_, proxies);
  g_object_unref(proxies);
  if (options.cookie_jar) soup_session_add_feature(session_, SOUP_SESSION_FEATURE(options.cookie_jar));
}

Session::~Session() {
  // The session goes first, because its TLS database may still read from the descriptor closed
  // next.
  g_object_unref(session_);
  if (owned_fd_ >= 0) ::close(owned_fd_);
}

base::Result<Response, error::Error> Session::send(const Request& request, const ChunkSink* sink,
                                                   std::optional<base::Duration> total_timeout) {
  GError* err = nullptr;
  // A GUri is not a GObject, so GObjectPtr cannot hold it: each return below has to release `uri`
  // by hand.
  GUri* uri = g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &err);
  if (uri == nullptr) {
    std::string message = err ? err->message : "invalid URL";
    if (err) g_error_free(err);
    return base::err(error::Error::UrlParseError{std::move(message)});
  }
  // The parser accepts other schemes and URLs without a host, so both are ruled out here, before
  // anything is sent.
  const char* scheme = g_uri_get_scheme(uri);
  if (scheme == nullptr ||
      (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) ||
      g_uri_get_host(uri) == nullptr || *g_uri_get_host(uri) == '\0') {
    g_uri_unref(uri);
    return base::err(error::Error::UrlParseError{"not an http or https URL with a host"});
  }

  // Declared before the deadline, so it is destroyed after it: the timer thread has been joined by
  // the time this reference is dropped.
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  // Created once, outside the loop, so the limit covers all hops and the reading of the body
  // together.
  const Deadline deadline(cancel.p, total_timeout);
  TlsFloor floor{cancel.p};
  // Takes ownership of the error. A cancel from the TLS check or the deadline reaches GIO as a
  // plain "cancelled", so the flags are looked at first to report the real cause.
  const auto failed = [&](GError* e) -> error::Error {
    if (floor.too_old) {
      g_error_free(e);
      return error::HttpError(error::HttpError::Kind::Tls,
                              "the server offered no TLS version of 1.2 or later");
    }
    if (deadline.fired()) {
      g_error_free(e);
      return error::HttpError(error::HttpError::Kind::TimedOut, "the transfer took longer than allowed");
    }
    return http_error(e);
  };

  // Copies, since a redirect may change the method and drop the body while `request` stays as it
  // was.
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  for (unsigned redirects = 0;; ++redirects) {
    GObjectPtr<SoupMessage> msg(soup_message_new_from_uri(method.c_str(), uri));
    // Makes libsoup hand back the 3xx answer itself, so that the loop below can apply
    // `follow_redirect_` and the hop limit.
    soup_message_add_flags(msg.p, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* hdrs = soup_message_get_request_headers(msg.p);
    bool has_accept = false;
    bool has_user_agent = false;
    for (const auto& [k, v] : request.headers) {
      has_accept |= g_ascii_strcasecmp(k.c_str(), "Accept") == 0;
      has_user_agent |= g_ascii_strcasecmp(k.c_str(), "User-Agent") == 0;
      soup_message_headers_append(hdrs, k.c_str(), v.c_str());
    }
    if (!has_accept) soup_message_headers_append(hdrs, "Accept", "*/*");
    if (!has_user_agent && user_agent_) soup_message_headers_append(hdrs, "User-Agent", user_agent_->c_str());
    if (body) {
      GBytes* bytes = g_bytes_new(body->data(), body->size());
      soup_message_set_request_body_from_bytes(msg.p, request.content_type.c_str(), bytes);
      g_bytes_unref(bytes);
    }

    const gulong handler = g_signal_connect(msg.p, "network-event", G_CALLBACK(on_network_event), &floor);
    GObjectPtr<GInputStream> stream(soup_session_send(session_, msg.p, cancel.p, &err));
    if (stream.p == nullptr) {
      g_uri_unref(uri);
      return base::err(failed(err));
    }
    Response resp;
    resp.status = soup_message_get_status(msg.p);
    if (const char* reason = soup_message_get_reason_phrase(msg.p)) resp.reason = reason;
    soup_message_headers_foreach(
        soup_message_get_response_headers(msg.p),
        [](const char* name, const char* value, gpointer user) {
          static_cast<Response*>(user)->headers.emplace_back(name, value);
        },
        &resp);
    char* url_text = g_uri_to_string(uri);
    resp.url = url_text;
    g_free(url_text);

    const auto location = resp.header("Location");
    GUri* next = nullptr;
    // A relative Location is resolved against the current address. If it does not parse, or
    // `follow_redirect_` refuses it, `next` stays null and the redirect answer itself goes to the
    // caller as a normal result.
    if (is_redirect(resp.status) && location) {
      next =
          g_uri_parse_relative(uri, location->c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
      if (next != nullptr && follow_redirect_ && !follow_redirect_(next)) {
        g_uri_unref(next);
        next = nullptr;
      }
    }
    if (next == nullptr) {
      // This answer is the last one: its body is the caller's.
      char buf[64 * 1024];
      for (;;) {
        const gssize n = g_input_stream_read(stream.p, buf, sizeof buf, cancel.p, &err);
        if (n < 0) {
          g_uri_unref(uri);
          return base::err(failed(err));
        }
        if (n == 0) break;
        const std::string_view chunk(buf, static_cast<size_t>(n));
        if (sink == nullptr) {
          resp.body.append(chunk);
        } else if (!(*sink)(chunk)) {
          g_uri_unref(uri);
          return base::err(
              error::HttpError(error::HttpError::Kind::Cancelled, "the receiver stopped the transfer"));
        }
      }
      g_signal_handler_disconnect(msg.p, handler);
      g_uri_unref(uri);
      return resp;
    }
    g_signal_handler_disconnect(msg.p, handler);
    (void)g_input_stream_close(stream.p, nullptr, nullptr);
    // With a limit of 10, `redirects` is 0 at the first answer, so ten redirects are followed and
    // the eleventh ends in an error.
    if (redirects >= max_redirects_) {
      g_uri_unref(next);
      g_uri_unref(uri);
      return base::err(error::HttpError(error::HttpError::Kind::TooManyRedirects, "too many redirects"));
    }
    g_uri_unref(uri);
    uri = next;
    // A 303 turns everything but HEAD into GET, while 301 and 302 do so only for POST. A POST
    // answered with 302 goes on as a GET without a body; a PUT answered with 302, or anything
    // answered with 307 or 308, keeps its method and body.
    if (resp.status == 303 ? method != "HEAD"
                           : ((resp.status == 301 || resp.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
  }
}

}  // namespace detail
}  // namespace yeb_https
