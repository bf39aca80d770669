#pragma once
// The handlers of the request kinds answered inside the page interface, by module.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "yeb_desktop_api/handler.h"
#include "yeb_os_shim/env.h"

namespace yeb_desktop_api::util {
// Tilde expansion (only "~" and "~/...") and joining onto `relative_to`; no normalisation.
std::string resolve_filepath(const ::yeb::FilePath& path, const yeb_os_shim::env::Env& env);
}  // namespace yeb_desktop_api::util

namespace yeb_desktop_api::page_requests {

namespace fs {
// Reads above this size are refused with an error text rather than taking the memory.
inline constexpr uint64_t MAX_READ_BYTES = 64u << 20;
base::Task<RequestResult> read_file(::yeb::ReadFileRequest r, const RequestContext& ctx);
base::Task<RequestResult> write_file(::yeb::WriteFileRequest r, const RequestContext& ctx);
base::Task<RequestResult> append_to_file(::yeb::AppendToFileRequest r, const RequestContext& ctx);
base::Task<RequestResult> contents_of_directory(::yeb::ContentsOfDirectoryRequest r,
                                                const RequestContext& ctx);
base::Task<RequestResult> destination_of_symbolic_link(::yeb::DestinationOfSymbolicLinkRequest r,
                                                       const RequestContext& ctx);
base::Task<RequestResult> create_directory_request(::yeb::CreateDirectoryRequest r,
                                                   const RequestContext& ctx);
}  // namespace fs

namespace settings {
base::Task<RequestResult> get(::yeb::GetSettingsPropertyRequest r);
base::Task<RequestResult> update(::yeb::UpdateSettingsPropertyRequest r);
}  // namespace settings

namespace state {
base::Task<RequestResult> get(::yeb::GetLocalStateRequest r, const RequestContext& ctx);
base::Task<RequestResult> update(::yeb::UpdateLocalStateRequest r, const RequestContext& ctx);
}  // namespace state

namespace history {
base::Task<RequestResult> query(::yeb::HistoryQueryRequest r);
}  // namespace history

namespace ping_and_open {
base::Task<RequestResult> ping();
base::Task<RequestResult> open_in_external_application(::yeb::OpenInExternalApplicationRequest r,
                                                       const RequestContext& ctx);
}  // namespace ping_and_open

namespace platform {
base::Task<RequestResult> get_platform_info(const RequestContext& ctx);
}  // namespace platform

namespace auth {
inline constexpr const char* DEVICE_NAMESPACE = "artisan-id-data";
inline constexpr const char* DEFAULT_REGION = "us-east-1";

base::Task<RequestResult> status(::yeb::AuthStatusRequest r, const RequestContext& ctx);
base::Task<RequestResult> artisan_id_start_device_authorization(
    ::yeb::AuthArtisanIdStartDeviceAuthorizationRequest r, const RequestContext& ctx);
base::Task<RequestResult> artisan_id_poll_create_token(::yeb::AuthArtisanIdPollCreateTokenRequest r,
                                                       const RequestContext& ctx);
base::Task<RequestResult> start_unified_portal(::yeb::AuthStartUnifiedPortalRequest r,
                                               const RequestContext& ctx);

// The browser PKCE flows: only the latest start is current, each flow has one outcome, and a new
// start never waits behind an old flow.
class PkceState {
 public:
  struct Outcome {
    enum class Kind { Ok, InvalidRequestId, Cancelled, Authorization } kind = Kind::Ok;
    std::string text;  // the display text for the page
  };
  static std::shared_ptr<PkceState> global();

  // Makes `flow` current (abandoning the one before) and starts serving it.
  std::string start_registration(std::shared_ptr<services::PkceFlow> flow, const base::Executor& ex);
  base::Task<Outcome> finish_registration(std::string request_id);
  void cancel_registration();
  // Finish requests parked on the current flow (for diagnostics and tests).
  size_t finishers_waiting();

  struct Flow;

 private:
  std::mutex mu_;
  std::shared_ptr<Flow> current_;
};

base::Task<RequestResult> start_pkce_authorization(::yeb::AuthStartPkceAuthorizationRequest r,
                                                   const RequestContext& ctx);
base::Task<RequestResult> finish_pkce_authorization(::yeb::AuthFinishPkceAuthorizationRequest r,
                                                    const RequestContext& ctx);
base::Task<RequestResult> cancel_pkce_authorization(::yeb::AuthCancelPkceAuthorizationRequest r,
                                                    const RequestContext& ctx);
}  // namespace auth

namespace profile {
base::Task<RequestResult> list_available_profiles(::yeb::ListAvailableProfilesRequest r,
                                                  const RequestContext& ctx);
base::Task<RequestResult> set_profile(::yeb::SetProfileRequest r, const RequestContext& ctx);
}  // namespace profile

namespace driftquill {
base::Task<RequestResult> list_customization(::yeb::DriftquillListCustomizationRequest r,
                                             const RequestContext& ctx);
}  // namespace driftquill

namespace install {
base::Task<RequestResult> install(::yeb::InstallRequest r, const RequestContext& ctx);
}  // namespace install

namespace update {
base::Task<RequestResult> check_for_updates(::yeb::CheckForUpdatesRequest r, const RequestContext& ctx);
base::Task<RequestResult> update_application(::yeb::UpdateApplicationRequest r, const RequestContext& ctx);
}  // namespace update

namespace telemetry {
base::Task<RequestResult> handle_track_request(::yeb::TelemetryTrackRequest r, const RequestContext& ctx);
base::Task<RequestResult> handle_page_request(::yeb::TelemetryPageRequest r, const RequestContext& ctx);
}  // namespace telemetry

}  // namespace yeb_desktop_api::page_requests
