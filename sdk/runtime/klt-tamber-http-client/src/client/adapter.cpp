// The adapter of a connector: one request through the engine with the read limit and the
// connection capture, and the classification of every dispatch failure into a ConnectorError.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <mutex>

#include "base/ascii.h"
#include "base/async/detail/waker.h"
#include "base/log.h"
#include "klt_tamber_async/timeout.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_runtime_api/client/connection.h"
#include "klt_tamber_types/error/display.h"

namespace klt_tamber_http_client::client {

namespace {

using base::ascii::lowercase;
using klt_tamber_async::future::timeout::TimedOutError;
using klt_tamber_runtime_api::client::connection::CaptureTamberConnection;
using klt_tamber_runtime_api::client::connection::ConnectionMetadata;
using klt_tamber_runtime_api::http::HttpError;
using klt_tamber_types::retry::ErrorKind;

// Carries one request from a connector through the engine and turns the outcome into a Response or
// a ConnectorError. Adapter::call wraps Adapter::send in a future; given an executor, on_executor
// runs the send on a strand of it. send checks the URI, adds proxy credentials, registers the
// connection capture and awaits the engine, under the read limit if one is set. An engine failure
// goes to downcast_error, which hands protocol errors to classify_protocol. The engine fills the
// capture handle, and extract_tamber_connection reads it for whoever holds the request's capture
// slot.
constexpr std::string_view TARGET = "klt_tamber_http_client::client";

}  // namespace

// ---- classification --------------------------------------------------------------------------

namespace {

// The first match wins, so the order matters: a User error with an I/O error beneath it stays a
// user error, and an IncompleteMessage with one counts as io, not as transient. pe points into the
// chain that whole holds, so whole is moved only once pe is no longer needed.
ConnectorError classify_protocol(const ProtocolError& pe, BoxError whole) {
  using K = ProtocolError::Kind;
  if (pe.kind() == K::HeaderTimeout || find_on_chain<HttpTimeoutError>(&pe) != nullptr) {
    return ConnectorError::timeout(std::move(whole));
  }
  if (pe.kind() == K::Canceled || pe.kind() == K::ChannelClosed) return ConnectorError::io(std::move(whole));
  if (pe.kind() == K::User) return ConnectorError::user(std::move(whole));
  if (find_on_chain<IoError>(&pe) != nullptr) return ConnectorError::io(std::move(whole));
  // Reached when no I/O error is on the chain, as when the engine sees the stream end before the
  // response head is complete.
  if (pe.kind() == K::IncompleteMessage)
    return ConnectorError::other_error(std::move(whole), ErrorKind::TransientError);
  if (const auto* h2 = find_on_chain<H2Error>(&pe)) {
    // HTTP/2 defines REFUSED_STREAM as a stream closed before any processing. A reset with another
    // code, such as CANCEL, falls through to the warning.
    if (h2->is_go_away() || (h2->is_reset() && h2->code() == H2Error::REFUSED_STREAM)) {
      return ConnectorError::io(std::move(whole));
    }
  }
  BASE_WARN(TARGET,
            "unrecognized error from the HTTP engine. If this error should be retried, please file an issue.",
            base::log::dbg("err", klt_tamber_types::error::display::DisplayErrorContext(whole)));
  return ConnectorError::other_error(std::move(whole), std::nullopt);
}

}  // namespace

ConnectorError downcast_error(BoxError err, Stack stack) {
  // Searched through the whole chain and before anything else, so a time-out stays a time-out even
  // when it is wrapped in a ConnectorError of another kind or in a connect failure.
  if (find_on_chain<TimedOutError>(err.get()) != nullptr) return ConnectorError::timeout(std::move(err));
  if (const auto* ce = err.downcast<ConnectorError>()) {
    // Copy out: the boxed error is shared and immutable.
    auto src =
        ce->source() ? BoxError(std::shared_ptr<const base::Error>(err.shared(), ce->source())) : BoxError();
    // Rebuilds the same kind around src, which points at the inner source but shares ownership of
    // the whole boxed error. The retry kind and the connection are carried over by hand; without
    // that an already classified error would lose them here.
    ConnectorError copy = ce->is_timeout_kind() ? ConnectorError::timeout(src)
                          : ce->is_io_kind()    ? ConnectorError::io(src)
                          : ce->is_user_kind()  ? ConnectorError::user(src)
                                                : ConnectorError::other_error(src, ce->other_retry_kind());
    return std::move(copy).with_connection(ce->connection());
  }
  // The legacy stack looks only at the outermost error: a ProtocolError inside a ClientError is
  // not found here, while the chain search below does find it.
  if (stack == Stack::Legacy) {
    if (const auto* pe = err.downcast<ProtocolError>()) return classify_protocol(*pe, err);
    if (const auto* ce = err.downcast<ClientError>()) {
      if (ce->is_connect() || find_on_chain<IoError>(ce) != nullptr) return ConnectorError::io(err);
    }
    return ConnectorError::other_error(std::move(err), std::nullopt);
  }
  // err is passed as a copy because pe points into it and must stay valid during the call.
  if (const auto* pe = find_on_chain<ProtocolError>(err.get())) return classify_protocol(*pe, err);
  if (const auto* ce = find_on_chain<ClientError>(err.get())) {
    if (ce->is_connect() || find_on_chain<IoError>(ce) != nullptr) return ConnectorError::io(std::move(err));
    return ConnectorError::other_error(std::move(err), std::nullopt);
  }
  return ConnectorError::other_error(std::move(err), std::nullopt);
}

// Gives nothing until the engine has recorded a connection in the capture, which it does just
// before the request is written.
std::optional<ConnectionMetadata> extract_tamber_connection(const engine::CaptureHandle& capture) {
  auto c = capture.connection_metadata();
  if (!c) return std::nullopt;
  auto handle = capture;
  ConnectionMetadata::Builder b;
  b.proxied(c->info.is_proxied);
  if (c->info.remote_addr) b.remote_addr(*c->info.remote_addr);
  if (c->info.local_addr) b.local_addr(*c->info.local_addr);
  // The connection is looked up again when the poison function runs, not fixed when the metadata
  // is built.
  b.poison_fn([handle] {
    auto now = handle.connection_metadata();
    if (!now) {
      BASE_TRACE(TARGET, "no connection existed to poison");
      return;
    }
    now->poison();
  });
  return b.build();
}

// ---- adapter ---------------------------------------------------------------------------------

Adapter::Adapter(std::shared_ptr<engine::Engine> engine, std::optional<SharedAsyncSleep> sleep,
                 std::optional<base::Duration> read_timeout, std::shared_ptr<const proxy::Matcher> matcher,
                 Stack stack, std::optional<base::Executor> executor)
    : engine_(std::move(engine)),
      sleep_(std::move(sleep)),
      read_timeout_(read_timeout),
      matcher_(std::move(matcher)),
      stack_(stack),
      executor_(std::move(executor)) {}

// Prints a fixed text for the client and only whether a matcher exists, so no proxy setting or
// credential reaches the output.
void Adapter::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Adapter")
      .field_with("client", [](base::Formatter& g) { g.write("** tamber-http-engine client **"); })
      .field("proxy_matcher", matcher_ != nullptr)
      .finish();
}

base::Task<base::Result<Response, ConnectorError>> Adapter::send(Request request) const {
  auto uri = request.uri().parsed();
  // Both URI checks end the send before a connection is opened. The legacy stack reports them as
  // other errors without a retry kind, the other stack as user errors.
  if (!uri.has_scheme()) {
    BoxError e = HttpError(HttpError::Kind::MissingScheme);
    co_return base::err(stack_ == Stack::Legacy ? ConnectorError::other_error(e, std::nullopt)
                                                : ConnectorError::user(e));
  }
  if (!uri.has_authority() || uri.encoded_host().empty()) {
    BoxError e = HttpError(HttpError::Kind::MissingAuthority);
    co_return base::err(stack_ == Stack::Legacy ? ConnectorError::other_error(e, std::nullopt)
                                                : ConnectorError::user(e));
  }
  // Plain-HTTP requests through a proxy carry its credentials; an existing header is kept.
  if (matcher_ && lowercase(uri.scheme()) == "http" && !request.headers().contains("proxy-authorization")) {
    // HTTPS requests get no header here, since their credentials travel in the CONNECT request of
    // the tunnel. If the credentials do not form a valid header value, the request goes out
    // without them.
    if (auto via = matcher_->intercept(request.uri()); via && via->basic_auth) {
      auto v = klt_tamber_runtime_api::http::HeaderValue::from_string(*via->basic_auth);
      if (v) {
        v->set_sensitive(true);
        request.headers().insert("proxy-authorization", std::move(*v));
        BASE_DEBUG(TARGET, "added proxy authentication header for " + std::string(request.uri().as_string()));
      }
    }
  }
  engine::CaptureHandle capture;
  // Registered before the send starts, so the holder can ask at any moment. The retriever has its
  // own copy of the handle and relies on copies sharing one record.
  if (const auto* slot = request.extensions().get<CaptureTamberConnection>()) {
    slot->set_connection_retriever([capture] { return extract_tamber_connection(capture); });
  }
  // Takes the request apart: the body is taken here and the headers are moved out next, so any
  // change to the headers has to come before this point.
  engine::EngineRequest er{std::string(request.method()), request.uri(), {}, request.take_body()};
  er.headers = std::move(request.headers()).into_fields();

  base::Result<engine::EngineResponse, BoxError> r = base::err(BoxError());
  if (read_timeout_) {
    // A read limit without a sleep implementation is a configuration error and is fatal, whereas
    // ConnectTimeout then simply connects without a limit.
    if (!sleep_) base::fatal("a sleep impl must be provided in order to have a read timeout");
    auto sleep = (*sleep_)->sleep(*read_timeout_);
    // The limit spans the whole engine send, including any connect and a repeated attempt. For
    // HTTP/1.1 that send ends once the response head is parsed, so reading the body later is not
    // covered.
    auto t = co_await klt_tamber_async::future::timeout::timeout(engine_->send(std::move(er), capture),
                                                                 std::move(sleep));
    // Two results are nested: the outer one tells whether the limit was kept, the inner one
    // whether the engine succeeded.
    if (t) {
      r = std::move(*t);
    } else {
      r = base::err(BoxError(HttpTimeoutError(HTTP_READ, *read_timeout_)));
    }
  } else {
    r = co_await engine_->send(std::move(er), capture);
  }
  if (!r) co_return base::err(downcast_error(r.error(), stack_));
  auto body = klt_tamber_types::body::SdkBody::from_stream(std::move(r->body));
  auto resp = Response::try_new(r->status, std::move(r->headers), std::move(body));
  if (!resp) co_return base::err(ConnectorError::other_error(BoxError(resp.error()), std::nullopt));
  co_return std::move(*resp);
}

namespace {

// Runs `task` on a strand of `ex` and waits for it there. A caller that gives up (a time-out above
// the send, a bound on a whole credentials load) returns at once and leaves the task behind, to end
// with its connection: the caller's cancellation is not handed on, since the send's operations run
// on strands of their own, where a signal from this one would race them.
template <class T>
base::Task<T> on_executor(const base::Executor& ex, base::Task<T> task) {
  namespace asio = boost::asio;
  namespace ad = base::async_detail;
  // Shared by the waiting caller and the completion handler, which may run on different threads;
  // mu guards all the fields. The handler holds its own reference, so the state outlives a caller
  // that gave up.
  struct State {
    std::mutex mu;
    bool done = false;
    std::exception_ptr error;
    std::optional<ad::Stored<T>> value;
    std::shared_ptr<ad::Waker> parent;
  };
  auto st = std::make_shared<State>();
  auto finished = [st](std::exception_ptr e, std::optional<ad::Stored<T>> v) {
    std::shared_ptr<ad::Waker> w;
    {
      std::lock_guard lk(st->mu);
      st->done = true;
      st->error = e;
      st->value = std::move(v);
      w = std::move(st->parent);
    }
    // Woken after the lock is released, since the resumed waiter takes the same mutex.
    if (w) w->wake({});
  };
  // The empty cancellation slot is what cuts the task off from the caller's cancellation.
  asio::co_spawn(ad::fresh_strand(ex), ad::as_optional(std::move(task)),
                 asio::bind_cancellation_slot(asio::cancellation_slot(), std::move(finished)));
  // The task may finish before the waker is stored. Checking done under the lock closes that gap:
  // either the handler finds the parent and wakes it, or the waiter sees done and wakes itself.
  co_await ad::park_waker([&](std::shared_ptr<ad::Waker> w) {
    std::lock_guard lk(st->mu);
    if (st->done) {
      w->wake({});
    } else {
      st->parent = std::move(w);
    }
  });
  std::lock_guard lk(st->mu);
  // Comes before value is read, because a task that threw leaves no value to take.
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(*st->value);
}

// The send with its own copy of the connector's parts, which outlives a caller that gave up.
base::Task<base::Result<Response, ConnectorError>> send_held(std::shared_ptr<const Adapter> adapter,
                                                             Request request) {
  // The coroutine frame keeps the shared pointer until the send ends, as send works through a bare
  // this.
  co_return co_await adapter->send(std::move(request));
}

}  // namespace

klt_tamber_runtime_api::client::http::HttpConnectorFuture Adapter::call(Request request) const {
  using Out = base::Result<Response, ConnectorError>;
  // Behind a shared pointer the request can be moved out of a lambda whose captures are const. It
  // is gone after the first run, so the future serves one send.
  auto req = std::make_shared<Request>(std::move(request));
  auto self = this;
  std::optional<base::Executor> ex = executor_;
  // Awaited, never waited for on a thread: a send that blocked a worker until its answer came
  // would, with as many sends in flight as workers, leave none to carry the answers, and a
  // request that never ends would hold its thread past the runtime's end.
  return klt_tamber_runtime_api::client::http::HttpConnectorFuture::pending([self, req,
                                                                             ex]() -> base::Task<Out> {
    // Without an executor the send runs in the caller's own coroutine on the bare pointer, so the
    // adapter has to outlive it.
    if (!ex) co_return co_await self->send(std::move(*req));
    // The copy of the adapter shares the engine, and with it the connection pool.
    co_return co_await on_executor(*ex, send_held(std::make_shared<const Adapter>(*self), std::move(*req)));
  });
}

}  // namespace klt_tamber_http_client::client
