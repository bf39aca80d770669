/*
 * Takes base64 protobuf requests from the web pages, runs them through a handler and sends the
 * reply back to the asking window as an event. The router loop decodes each payload and picks a
 * lane. Window and file requests queue for one serial worker per lane, so each lane keeps arrival
 * order, while other requests run as separate tasks. All three paths end in the same request
 * routine, which checks geometry, applies the time limit and stamps the request's id on the reply.
 */
#include "yeb_desktop/handlers/webview/router.h"

#include <boost/asio/this_coro.hpp>
#include <cmath>

#include "base/async/timer.h"
#include "base/base64.h"
#include "base/log.h"
#include "yeb_desktop/handlers/webview/notification.h"

namespace yeb_desktop::handlers::webview {
namespace {
constexpr std::string_view TARGET = "yeb_desktop::webview::router";

// The request stays a Result so that a decode failure travels the same way as a good message and
// is answered in api_request.
struct Job {
  core::webview::RequestSource source;
  base::Result<::yeb::ClientOriginatedMessage, RequestDecodeError> request;
};

// Awaits one request fully before taking the next, which is what gives a lane its order. The time
// limit inside api_request keeps a handler that never answers from blocking the lane.
base::Task<void> serial_worker(base::mpsc::Receiver<Job> rx, core::event::EventLoopProxy proxy,
                               PageRequestHandler handler) {
  while (auto job = co_await rx.recv()) {
    co_await api_request(std::move(job->source), std::move(job->request), proxy, handler);
  }
}
}  // namespace

base::Result<::yeb::ClientOriginatedMessage, RequestDecodeError> request_from_b64(std::string_view text) {
  auto msg = yeb_desktop_api::request_from_b64(text);
  // The page's id is copied onto the reply, so a message that decodes but carries none is turned
  // into an error here.
  if (msg && !msg->has_id()) return base::err(yeb_desktop_api::error::Error::no_message_id());
  return msg;
}

PageRequestHandler api_dispatcher(std::shared_ptr<yeb_desktop_api::EventHandler> native,
                                  RequestContextFactory context) {
  return [native = std::move(native), context = std::move(context)](
             core::webview::RequestSource source,
             ::yeb::ClientOriginatedMessage request) -> base::Task<::yeb::ServerOriginatedMessage> {
    // Read before the request is moved into handle_request below.
    const int64_t id = request.id();
    // A named context: g++ 12's optimised builds mishandle a temporary passed to a coroutine here
    // (its text fields were freed through a stale pointer).
    auto ctx = context(source);
    auto result = co_await yeb_desktop_api::handle_request(std::move(request), std::move(ctx), native);
    co_return yeb_desktop_api::reply_of(id, std::move(result));
  };
}

// Sets no id on its reply; api_request adds it.
base::Task<::yeb::ServerOriginatedMessage> ping_only_handler(core::webview::RequestSource,
                                                             ::yeb::ClientOriginatedMessage request) {
  ::yeb::ServerOriginatedMessage reply;
  if (request.has_ping_request()) {
    // Calling the mutable accessor is enough to mark the empty ping response as present.
    reply.mutable_ping_response();
  } else {
    reply.set_error("unsupported request");
  }
  co_return reply;
}

// Returns the reason for a refusal, or none when the request may go on. A width of -1 is refused,
// an anchor x of -20 passes.
std::optional<std::string> refused_geometry(const ::yeb::ClientOriginatedMessage& request) {
  if (!request.has_position_window_request()) return std::nullopt;
  const auto& r = request.position_window_request();
  if (r.has_size()) {
    const float w = r.size().width(), h = r.size().height();
    // Must come before the sign test: a NaN compares false with 0 and would pass it.
    if (!std::isfinite(w) || !std::isfinite(h)) return "size must be finite";
    if (w < 0 || h < 0) return "size must not be negative";
  }
  // An offset, so a negative one is fine; a non-finite one would poison the window's position.
  if (r.has_anchor() && (!std::isfinite(r.anchor().x()) || !std::isfinite(r.anchor().y()))) {
    return "anchor must be finite";
  }
  return std::nullopt;
}

Lane lane_of(const ::yeb::ClientOriginatedMessage& request) {
  switch (request.submessage_case()) {
    case ::yeb::ClientOriginatedMessage::kPositionWindowRequest:
    case ::yeb::ClientOriginatedMessage::kWindowFocusRequest:
      return Lane::Window;
    case ::yeb::ClientOriginatedMessage::kWriteFileRequest:
    case ::yeb::ClientOriginatedMessage::kAppendToFileRequest:
    case ::yeb::ClientOriginatedMessage::kCreateDirectoryRequest:
      return Lane::Files;
    // Also taken when no submessage is set.
    default:
      return Lane::Own;
  }
}

base::Task<void> api_request(core::webview::RequestSource source,
                             base::Result<::yeb::ClientOriginatedMessage, RequestDecodeError> request,
                             core::event::EventLoopProxy proxy, PageRequestHandler handler,
                             base::Duration limit) {
  // Refers into this coroutine's own by-value parameter, so it stays valid across the await; the
  // handler gets source without a move.
  const core::webview::WindowId& window = source.window;
  const std::optional<core::webview::PageLoad> page_load = source.page_load;
  ::yeb::ServerOriginatedMessage reply;
  core::event::EmitEventName name = core::event::EmitEventName::ProtoMessageReceived;
  // An undecoded request has no id to echo, so its reply goes out without one and under the global
  // error event name.
  if (!request) {
    BASE_WARN(TARGET, "Error decoding message", base::log::disp("err", request.error()));
    reply.set_error(request.error().display());
    name = core::event::EmitEventName::GlobalErrorOccurred;
  } else {
    // Saved now because the handler call moves the request away.
    const int64_t id = request->id();
    auto refused = refused_geometry(*request);
    if (refused) {
      BASE_WARN(TARGET, "Refused request", base::log::dbg("window_id", window),
                base::log::f("err", *refused));
      reply.set_error(*refused);
    } else if (auto answered = co_await base::timeout(limit, handler(source, std::move(*request)))) {
      reply = std::move(*answered);
    } else {
      reply.set_error(yeb_desktop_api::error::Error::timeout().display());
    }
    // Covers refusals, timeouts and handler replies alike, replacing any id the handler set.
    reply.set_id(id);
  }
  std::string bytes;
  reply.SerializeToString(&bytes);
  auto sent = proxy.send_event(core::event::Event::window(
      window, core::event::window_event::Emit{name, base::base64::encode(bytes), page_load}));
  if (!sent) BASE_ERROR(TARGET, "Failed to send reply", base::log::dbg("window_id", window));
}

base::Task<void> page_request_router(base::mpsc::Receiver<PageRequest> rx, core::event::EventLoopProxy proxy,
                                     PageRequestHandler handler) {
  auto ex = co_await boost::asio::this_coro::executor;
  // Unbounded, so queueing a job never makes the router wait for a slow window or file request.
  auto [window_tx, window_rx] = base::mpsc::unbounded_channel<Job>();
  auto [files_tx, files_rx] = base::mpsc::unbounded_channel<Job>();
  base::spawn(ex, serial_worker(std::move(window_rx), proxy, handler));
  base::spawn(ex, serial_worker(std::move(files_rx), proxy, handler));
  while (auto item = co_await rx.recv()) {
    auto decoded = request_from_b64(item->payload);
    // The lane has to be chosen before decoded is moved into the job. Failed decodes have no order
    // to keep and run on their own.
    const Lane lane = decoded ? lane_of(*decoded) : Lane::Own;
    Job job{{std::move(item->window_id), item->page_load}, std::move(decoded)};
    if (lane == Lane::Window) {
      (void)window_tx.send(std::move(job));
    } else if (lane == Lane::Files) {
      (void)files_tx.send(std::move(job));
    } else {
      base::spawn(ex, api_request(std::move(job.source), std::move(job.request), proxy, handler));
    }
  }
}

}  // namespace yeb_desktop::handlers::webview
