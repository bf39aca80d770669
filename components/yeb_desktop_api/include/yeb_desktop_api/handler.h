#pragma once
// The page interface's native end: the base64 codec of requests and replies, the request entry
// (id rule and time limit) and the dispatcher that runs each request kind's handler.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "base/result.h"
#include "base/time.h"
#include "yeb_desktop_api/error.h"
#include "yeb_desktop_api/kv.h"
#include "yeb_desktop_api/services.h"
#include "yeb_os_shim/context.h"
#include "yeb_proto/messages.h"
#include "yeb_settings/state.h"

namespace yeb_desktop_api::page_requests::auth {
class PkceState;
}

namespace yeb_desktop_api {

// A reply submessage (held in the whole reply, whose id the entry fills in) or a handler error.
class RequestResult {
 public:
  RequestResult(page_requests::Error e) : v_(std::move(e)) {}    // NOLINT: handlers return errors
  RequestResult(const char* e) : v_(page_requests::Error(e)) {}  // NOLINT
  explicit RequestResult(::yeb::ServerOriginatedMessage reply)
      : v_(std::make_unique<::yeb::ServerOriginatedMessage>(std::move(reply))) {}

  bool is_error() const { return std::holds_alternative<page_requests::Error>(v_); }
  const page_requests::Error& error() const { return std::get<page_requests::Error>(v_); }
  ::yeb::ServerOriginatedMessage& reply() { return *std::get<Reply>(v_); }
  const ::yeb::ServerOriginatedMessage& reply() const { return *std::get<Reply>(v_); }

 private:
  using Reply = std::unique_ptr<::yeb::ServerOriginatedMessage>;
  std::variant<Reply, page_requests::Error> v_;
};

namespace RequestResultImpl {
RequestResult success();
// A successful result that answers the page with a text of the handler's choosing.
RequestResult error(std::string text);
// Builds a reply through `fill`, which sets one submessage.
template <class F>
RequestResult reply(F&& fill) {
  ::yeb::ServerOriginatedMessage m;
  fill(m);
  return RequestResult(std::move(m));
}
}  // namespace RequestResultImpl

// What every request carries: the OS access, the state store, the shared key-value store and the
// services. `origin` tells the native handler which window asked.
struct RequestContext {
  yeb_os_shim::Context os = yeb_os_shim::Context::new_();
  yeb_settings::state::State state;
  std::shared_ptr<kv::KVStore> kv;
  std::shared_ptr<const services::Services> services;
  // The browser sign-in flows; the process-wide one when unset.
  std::shared_ptr<page_requests::auth::PkceState> pkce;
  std::string origin;
  // The page load of the requesting window that sent the request; none when no page did.
  std::optional<uint64_t> page_load;
};

template <class Req>
struct Wrapped {
  RequestContext context;
  Req request;
  int64_t id = 0;  // the request's message id
};

// The native handler interface: window, terminal, onboarding and sign-in callback work.
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual base::Task<RequestResult> position_window(Wrapped<::yeb::PositionWindowRequest> w) = 0;
  virtual base::Task<RequestResult> notification(Wrapped<::yeb::NotificationRequest> w) = 0;
  virtual base::Task<RequestResult> insert_text(Wrapped<::yeb::InsertTextRequest> w) = 0;
  virtual base::Task<RequestResult> update_application_properties(
      Wrapped<::yeb::UpdateApplicationPropertiesRequest> w) = 0;
  virtual base::Task<RequestResult> onboarding(Wrapped<::yeb::OnboardingRequest> w) = 0;
  virtual base::Task<RequestResult> window_focus(Wrapped<::yeb::WindowFocusRequest> w) = 0;
  virtual base::Task<RequestResult> run_process(Wrapped<::yeb::RunProcessRequest> w) = 0;
  virtual base::Task<RequestResult> aggregate_session_metric_action(
      Wrapped<::yeb::AggregateSessionMetricActionRequest> w) = 0;
  virtual base::Task<RequestResult> user_logout(Wrapped<::yeb::UserLogoutRequest> w) = 0;
  virtual base::Task<RequestResult> drag_window(Wrapped<::yeb::DragWindowRequest> w) = 0;
  // Runs once after every request kind that signs in, whatever its outcome.
  virtual base::Task<void> user_logged_in_callback(RequestContext context) = 0;
};

[[nodiscard]] base::Result<::yeb::ClientOriginatedMessage, error::Error> request_from_b64(
    std::string_view text);
std::string response_to_b64(::yeb::ServerOriginatedMessage reply);

inline constexpr base::Duration REQUEST_LIMIT = base::Duration::from_secs(60);

// The id rule, the time limit and the reply.
base::Task<base::Result<::yeb::ServerOriginatedMessage, error::Error>> api_request(
    std::shared_ptr<EventHandler> handler, RequestContext context, ::yeb::ClientOriginatedMessage request,
    base::Duration limit = REQUEST_LIMIT);

// The dispatcher proper: never fails by itself.
base::Task<RequestResult> handle_request(::yeb::ClientOriginatedMessage request, RequestContext context,
                                         std::shared_ptr<EventHandler> handler);

// The reply of a finished request: `id` and the result's submessage or its error text.
::yeb::ServerOriginatedMessage reply_of(int64_t id, RequestResult result);

}  // namespace yeb_desktop_api
