#include "yeb_desktop_api/handler.h"

#include "base/async/timer.h"
#include "base/base64.h"
#include "base/log.h"
#include "yeb_desktop_api/page_requests.h"
#include "yeb_proto/text_form.h"

namespace yeb_desktop_api {
namespace {
constexpr std::string_view TARGET = "yeb_desktop_api::handler";
using C = ::yeb::ClientOriginatedMessage;
namespace rq = page_requests;

// Kinds that sign in: the native side hears of each once it ends, whatever its outcome.
base::Task<RequestResult> then_signed_in(base::Task<RequestResult> work, const RequestContext& ctx,
                                         const std::shared_ptr<EventHandler>& handler) {
  RequestResult r = co_await std::move(work);
  co_await handler->user_logged_in_callback(ctx);
  co_return r;
}

// A device-code sign-in that completed changes the menu-bar icon's menu as a browser sign-in does;
// a poll that is still pending or failed leaves it as it is.
base::Task<RequestResult> then_signed_in_if_complete(base::Task<RequestResult> work,
                                                     const RequestContext& ctx,
                                                     const std::shared_ptr<EventHandler>& handler) {
  RequestResult r = co_await std::move(work);
  if (!r.is_error() && r.reply().has_auth_artisan_id_poll_create_token_response() &&
      r.reply().auth_artisan_id_poll_create_token_response().status() ==
          ::yeb::AuthArtisanIdPollCreateTokenResponse::POLL_STATUS_COMPLETE) {
    co_await handler->user_logged_in_callback(ctx);
  }
  co_return r;
}
}  // namespace

namespace RequestResultImpl {
RequestResult success() {
  return reply([](auto& m) { m.set_success(true); });
}
RequestResult error(std::string text) {
  return reply([&](auto& m) { m.set_error(std::move(text)); });
}
}  // namespace RequestResultImpl

base::Result<::yeb::ClientOriginatedMessage, error::Error> request_from_b64(std::string_view text) {
  auto bytes = base::base64::decode(text);
  if (!bytes) return base::err(error::Error::base64_decode("invalid base64 text"));
  // Only the canonical form: the leftover bits of the last symbol must be zero.
  if (base::base64::encode(*bytes) != text)
    return base::err(error::Error::base64_decode("invalid last symbol"));
  ::yeb::ClientOriginatedMessage msg;
  if (!msg.ParseFromString(*bytes)) return base::err(error::Error::proto_decode("invalid wire format"));
  return msg;
}

std::string response_to_b64(::yeb::ServerOriginatedMessage reply) {
  std::string bytes;
  reply.SerializeToString(&bytes);
  return base::base64::encode(bytes);
}

::yeb::ServerOriginatedMessage reply_of(int64_t id, RequestResult result) {
  ::yeb::ServerOriginatedMessage out;
  if (result.is_error()) {
    out.set_error(result.error().display());
  } else {
    out = std::move(result.reply());
  }
  out.set_id(id);
  return out;
}

base::Task<base::Result<::yeb::ServerOriginatedMessage, error::Error>> api_request(
    std::shared_ptr<EventHandler> handler, RequestContext context, ::yeb::ClientOriginatedMessage request,
    base::Duration limit) {
  if (!request.has_id()) co_return base::err(error::Error::no_message_id());
  const int64_t id = request.id();
  auto done = co_await base::timeout(limit, handle_request(std::move(request), std::move(context), handler));
  if (!done) co_return base::err(error::Error::timeout());
  co_return reply_of(id, std::move(*done));
}

base::Task<RequestResult> handle_request(::yeb::ClientOriginatedMessage request, RequestContext ctx,
                                         std::shared_ptr<EventHandler> h) {
  auto wrap = [&](auto&& req) {
    return Wrapped<std::decay_t<decltype(req)>>{std::move(ctx), std::move(req), request.id()};
  };
  switch (request.submessage_case()) {
    case C::SUBMESSAGE_NOT_SET:
      BASE_WARN(TARGET, "Missing submessage: " + yeb_proto::text_form(request));
      co_return RequestResultImpl::error("Missing submessage");
    case C::kPositionWindowRequest:
      co_return co_await h->position_window(wrap(std::move(*request.mutable_position_window_request())));
    case C::kReadFileRequest:
      co_return co_await rq::fs::read_file(std::move(*request.mutable_read_file_request()), ctx);
    case C::kWriteFileRequest:
      co_return co_await rq::fs::write_file(std::move(*request.mutable_write_file_request()), ctx);
    case C::kContentsOfDirectoryRequest:
      co_return co_await rq::fs::contents_of_directory(
          std::move(*request.mutable_contents_of_directory_request()), ctx);
    case C::kNotificationRequest:
      co_return co_await h->notification(wrap(std::move(*request.mutable_notification_request())));
    case C::kGetSettingsPropertyRequest:
      co_return co_await rq::settings::get(std::move(*request.mutable_get_settings_property_request()));
    case C::kUpdateSettingsPropertyRequest:
      co_return co_await rq::settings::update(std::move(*request.mutable_update_settings_property_request()));
    case C::kInsertTextRequest:
      co_return co_await h->insert_text(wrap(std::move(*request.mutable_insert_text_request())));
    case C::kUpdateApplicationPropertiesRequest:
      co_return co_await h->update_application_properties(
          wrap(std::move(*request.mutable_update_application_properties_request())));
    case C::kDestinationOfSymbolicLinkRequest:
      co_return co_await rq::fs::destination_of_symbolic_link(
          std::move(*request.mutable_destination_of_symbolic_link_request()), ctx);
    case C::kTelemetryTrackRequest:
      co_return co_await rq::telemetry::handle_track_request(
          std::move(*request.mutable_telemetry_track_request()), ctx);
    case C::kOnboardingRequest:
      co_return co_await h->onboarding(wrap(std::move(*request.mutable_onboarding_request())));
    case C::kWindowFocusRequest:
      co_return co_await h->window_focus(wrap(std::move(*request.mutable_window_focus_request())));
    case C::kOpenInExternalApplicationRequest:
      co_return co_await rq::ping_and_open::open_in_external_application(
          std::move(*request.mutable_open_in_external_application_request()), ctx);
    case C::kAppendToFileRequest:
      co_return co_await rq::fs::append_to_file(std::move(*request.mutable_append_to_file_request()), ctx);
    case C::kGetLocalStateRequest:
      co_return co_await rq::state::get(std::move(*request.mutable_get_local_state_request()), ctx);
    case C::kUpdateLocalStateRequest:
      co_return co_await rq::state::update(std::move(*request.mutable_update_local_state_request()), ctx);
    case C::kRunProcessRequest:
      co_return co_await h->run_process(wrap(std::move(*request.mutable_run_process_request())));
    case C::kCreateDirectoryRequest:
      co_return co_await rq::fs::create_directory_request(
          std::move(*request.mutable_create_directory_request()), ctx);
    case C::kInstallRequest:
      co_return co_await rq::install::install(std::move(*request.mutable_install_request()), ctx);
    case C::kTelemetryPageRequest:
      co_return co_await rq::telemetry::handle_page_request(
          std::move(*request.mutable_telemetry_page_request()), ctx);
    case C::kAggregateSessionMetricActionRequest:
      co_return co_await h->aggregate_session_metric_action(
          wrap(std::move(*request.mutable_aggregate_session_metric_action_request())));
    case C::kUserLogoutRequest:
      co_return co_await h->user_logout(wrap(std::move(*request.mutable_user_logout_request())));
    case C::kCheckForUpdatesRequest:
      co_return co_await rq::update::check_for_updates(
          std::move(*request.mutable_check_for_updates_request()), ctx);
    case C::kUpdateApplicationRequest:
      co_return co_await rq::update::update_application(
          std::move(*request.mutable_update_application_request()), ctx);
    case C::kHistoryQueryRequest:
      co_return co_await rq::history::query(std::move(*request.mutable_history_query_request()));
    case C::kAuthStatusRequest:
      co_return co_await rq::auth::status(std::move(*request.mutable_auth_status_request()), ctx);
    case C::kAuthArtisanIdStartDeviceAuthorizationRequest:
      co_return co_await rq::auth::artisan_id_start_device_authorization(
          std::move(*request.mutable_auth_artisan_id_start_device_authorization_request()), ctx);
    case C::kAuthArtisanIdPollCreateTokenRequest:
      co_return co_await then_signed_in_if_complete(
          rq::auth::artisan_id_poll_create_token(
              std::move(*request.mutable_auth_artisan_id_poll_create_token_request()), ctx),
          ctx, h);
    case C::kPingRequest:
      co_return co_await rq::ping_and_open::ping();
    case C::kDriftquillListCustomizationRequest:
      co_return co_await rq::driftquill::list_customization(
          std::move(*request.mutable_driftquill_list_customization_request()), ctx);
    case C::kDragWindowRequest:
      co_return co_await h->drag_window(wrap(std::move(*request.mutable_drag_window_request())));
    case C::kAuthStartPkceAuthorizationRequest:
      co_return co_await rq::auth::start_pkce_authorization(
          std::move(*request.mutable_auth_start_pkce_authorization_request()), ctx);
    case C::kAuthFinishPkceAuthorizationRequest:
      co_return co_await then_signed_in(
          rq::auth::finish_pkce_authorization(
              std::move(*request.mutable_auth_finish_pkce_authorization_request()), ctx),
          ctx, h);
    case C::kAuthCancelPkceAuthorizationRequest:
      co_return co_await rq::auth::cancel_pkce_authorization(
          std::move(*request.mutable_auth_cancel_pkce_authorization_request()), ctx);
    case C::kGetPlatformInfoRequest:
      co_return co_await rq::platform::get_platform_info(ctx);
    case C::kListAvailableProfilesRequest:
      co_return co_await rq::profile::list_available_profiles(
          std::move(*request.mutable_list_available_profiles_request()), ctx);
    case C::kSetProfileRequest:
      co_return co_await rq::profile::set_profile(std::move(*request.mutable_set_profile_request()), ctx);
    case C::kAuthStartUnifiedPortalRequest:
      co_return co_await then_signed_in(
          rq::auth::start_unified_portal(std::move(*request.mutable_auth_start_unified_portal_request()),
                                         ctx),
          ctx, h);
  }
  co_return RequestResultImpl::error("Missing submessage");
}

}  // namespace yeb_desktop_api
