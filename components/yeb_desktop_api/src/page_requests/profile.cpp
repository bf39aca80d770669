// The service profiles a user can choose and the choice itself.
#include "base/log.h"
#include "yeb_api_client/client.h"
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::page_requests {
namespace {
using RR = RequestResult;
}  // namespace

namespace profile {
namespace {
constexpr std::string_view TARGET = "yeb_desktop_api::requests::profile";

using yeb_settings::state::State;

std::optional<std::string> sso_region(const State& state) {
  auto got = state.get_string("auth.wdh.region");
  if (!got) return std::nullopt;
  return *got;
}

// The store's calls run on the pool with their own copy of the store: a request that times out ends
// the handler's frame while the call still runs.
base::Task<std::optional<std::string>> sso_region_on_pool(const RequestContext& ctx) {
  return base::blocking_with(sso_region, ctx.state);
}

// The fourth colon-separated piece of a resource name.
std::optional<std::string> region_of(const std::string& brn) {
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    auto c = brn.find(':', start);
    if (c == std::string::npos) return std::nullopt;
    start = c + 1;
  }
  auto end = brn.find(':', start);
  return brn.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
}  // namespace

base::Task<RR> list_available_profiles(::yeb::ListAvailableProfilesRequest r, const RequestContext& ctx) {
  BASE_DEBUG(TARGET, "listing available profiles");
  std::vector<std::string> regions{"us-east-1", "eu-central-1", "us-gov-east-1", "us-gov-west-1"};
  if (r.has_auth_type() && (r.auth_type() == "internal" || r.auth_type() == "kltwdh")) {
    auto reading = sso_region_on_pool(ctx);
    auto sso = co_await std::move(reading);
    if (sso == "us-gov-east-1" || sso == "us-gov-west-1") {
      regions = {"us-gov-east-1", "us-gov-west-1"};
    } else {
      regions = {"us-east-1", "eu-central-1"};
    }
  }
  std::vector<services::Profile> found;
  if (ctx.services && ctx.services->driftquill)
    found = co_await ctx.services->driftquill->list_profiles(regions);
  std::string shown = "[";
  for (const auto& p : found) {
    shown += (shown.size() > 1 ? ", " : "") + std::string("Profile { brn: ") + base::escape_debug(p.brn) +
             ", profile_name: " + base::escape_debug(p.profile_name) + " }";
  }
  shown += "]";
  BASE_DEBUG(TARGET, "fetched profiles", base::log::f("profiles", shown));
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* l = m.mutable_list_available_profiles_response();
    for (auto& p : found) {
      auto* out = l->add_profiles();
      out->set_brn(std::move(p.brn));
      out->set_profile_name(std::move(p.profile_name));
    }
  });
}

base::Task<RR> set_profile(::yeb::SetProfileRequest r, const RequestContext& ctx) {
  auto telemetry = ctx.services ? ctx.services->telemetry : nullptr;
  if (!r.has_profile()) {
    auto reading = sso_region_on_pool(ctx);
    auto sso = co_await std::move(reading);
    if (telemetry) {
      co_await telemetry->send_did_select_profile(services::ProfileSwitchIntent::Auth, "not-set",
                                                  services::TelemetryResult::Failed, sso, std::nullopt);
    }
    co_return RequestResultImpl::error("Profile was not provided.");
  }
  const auto& p = r.profile();
  yeb_settings::Json value = yeb_api_client::Profile{p.brn(), p.profile_name()}.to_json();
  auto storing = base::blocking_with(
      [](const State& st, const nlohmann::json& v) { return st.set_value("api.driftquill.profile", v); },
      ctx.state, std::move(value));
  auto stored = co_await std::move(storing);
  if (!stored) co_return RequestResultImpl::error(stored.error().display());
  auto removing = base::blocking_with(
      [](const State& st) { return st.remove_value("api.selectedCustomization"); }, ctx.state);
  (void)co_await std::move(removing);
  if (auto region = region_of(p.brn())) {
    auto reading = sso_region_on_pool(ctx);
    auto sso = co_await std::move(reading);
    if (telemetry) {
      co_await telemetry->send_did_select_profile(services::ProfileSwitchIntent::Auth, *region,
                                                  services::TelemetryResult::Succeeded, sso, std::nullopt);
    }
  }
  co_return RequestResultImpl::success();
}
}  // namespace profile

}  // namespace yeb_desktop_api::page_requests
