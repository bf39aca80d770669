// Ping, opening a URL, the platform description, and the requests that hand their work to an
// integration, update, telemetry or service-client service.
#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "base/log.h"
#include "yeb_desktop_api/requests.h"
#include "yeb_util/open.h"

namespace yeb_desktop_api::services {
namespace {
class SystemOpener final : public Opener {
 public:
  base::Result<void, std::string> open_url(const std::string& url) override {
    // Only web addresses and the product's own scheme: a page must not start arbitrary handlers.
    auto opened = yeb_util::open::open_external_url(url);
    if (!opened) return base::err(opened.error().display());
    return {};
  }
};
}  // namespace
std::shared_ptr<Opener> system_opener() { return std::make_shared<SystemOpener>(); }
}  // namespace yeb_desktop_api::services

namespace yeb_desktop_api::requests {
namespace {
using RR = RequestResult;

std::string lower(std::string_view s) { return base::ascii::lowercase(s); }

std::string not_available(const char* what) { return std::string(what) + " is not available in this build"; }
}  // namespace

namespace other {

base::Task<RR> ping() {
  co_return RequestResultImpl::reply([](auto& m) { m.mutable_ping_response(); });
}

base::Task<RR> open_in_external_application(::yeb::OpenInExternalApplicationRequest r,
                                            const RequestContext& ctx) {
  if (!r.has_url()) co_return RequestResultImpl::error("No url provided to open");
  auto opener = ctx.services && ctx.services->opener ? ctx.services->opener : services::system_opener();
  if (auto opened = opener->open_url(r.url()); !opened) {
    co_return RequestResultImpl::error("Failed to open url " + r.url() + ": " + opened.error());
  }
  co_return RequestResultImpl::success();
}

}  // namespace other

namespace platform {
namespace {
enum class Desktop { Gnome, Plasma, I3, Sway };

struct PlatformError {
  std::string text;
  std::string display() const { return text; }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("PlatformError").field(text).finish(); }
};

base::Result<Desktop, PlatformError> desktop(const yeb_os_shim::env::Env& env) {
  auto current = env.get("XDG_CURRENT_DESKTOP");
  if (current) {
    std::string v = lower(*current);
    if (auto colon = v.find(':'); colon != std::string::npos) v = lower(v.substr(colon + 1));
    if (v == "gnome" || v == "ubuntu" || v == "pop" || v == "gnome-xorg") return Desktop::Gnome;
    if (v == "kde" || v == "plasma") return Desktop::Plasma;
    if (v == "i3") return Desktop::I3;
    if (v == "sway") return Desktop::Sway;
  }
  auto session = env.get("XDG_SESSION_DESKTOP");
  if (session) {
    std::string v = lower(*session);
    if (v == "gnome" || v == "ubuntu") return Desktop::Gnome;
    if (v == "kde") return Desktop::Plasma;
  }
  auto gdm = env.get("GDMSESSION");
  if (gdm && lower(*gdm).starts_with("ubuntu")) return Desktop::Gnome;
  auto shown = [](const auto& r) { return r ? *r : std::string(); };
  return base::err(PlatformError{"unknown desktop, checked environment variables: XDG_CURRENT_DESKTOP: `" +
                                 shown(current) + "`, XDG_SESSION_DESKTOP: `" + shown(session) +
                                 "`, GDMSESSION: `" + shown(gdm) + "`"});
}
}  // namespace

base::Task<RR> get_platform_info(const RequestContext& ctx) {
  switch (ctx.os.os()) {
    case yeb_os_shim::Os::Mac:
      co_return RequestResultImpl::reply([](auto& m) { m.mutable_get_platform_info_response(); });
    case yeb_os_shim::Os::Windows:
      co_return "Unsupported operating system";
    case yeb_os_shim::Os::Linux:
      break;
  }
  const auto& env = ctx.os.env();
  auto d = desktop(env);
  if (!d) co_return Error::from_std(d.error());
  ::yeb::DisplayServerProtocol display = ::yeb::DISPLAY_SERVER_PROTOCOL_X11;
  if (auto type = env.get("XDG_SESSION_TYPE")) {
    if (*type == "wayland") {
      display = ::yeb::DISPLAY_SERVER_PROTOCOL_WAYLAND;
    } else if (*type != "x11") {
      co_return Error::from_std(PlatformError{"unknown display server `" + *type + "`"});
    }
  }
  const bool appimage = env.in_appimage();
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* p = m.mutable_get_platform_info_response();
    p->set_os(::yeb::OS_LINUX);
    if (*d == Desktop::Gnome) p->set_desktop_environment(::yeb::DESKTOP_ENVIRONMENT_GNOME);
    p->set_display_server_protocol(display);
    if (appimage) p->set_app_bundle_type(::yeb::APP_BUNDLE_TYPE_APPIMAGE);
  });
}

}  // namespace platform

namespace install {
base::Task<RR> install(::yeb::InstallRequest r, const RequestContext& ctx) {
  if (!ctx.services || !ctx.services->integrations) co_return not_available("Installing integrations");
  auto task = ctx.services->integrations->install(std::move(r));
  auto resp = co_await std::move(task);
  if (!resp) co_return std::move(resp).error();
  co_return RequestResultImpl::reply([&](auto& m) { *m.mutable_install_response() = std::move(*resp); });
}
}  // namespace install

namespace update {
base::Task<RR> check_for_updates(::yeb::CheckForUpdatesRequest, const RequestContext& ctx) {
  if (!ctx.services || !ctx.services->updates) co_return not_available("The update check");
  auto found = co_await ctx.services->updates->check_for_updates(true);
  if (!found) co_return "Failed to check for updates: " + found.error();
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* c = m.mutable_check_for_updates_response();
    c->set_is_update_available(found->has_value());
    if (*found) c->set_version(**found);
  });
}

base::Task<RR> update_application(::yeb::UpdateApplicationRequest r, const RequestContext& ctx) {
  if (!ctx.services || !ctx.services->updates) co_return not_available("Updating");
  services::UpdateOptions o;
  o.ignore_rollout = !r.has_ignore_rollout() || r.ignore_rollout();
  o.interactive = !r.has_interactive() || r.interactive();
  o.relaunch_dashboard = !r.has_relaunch_dashboard() || r.relaunch_dashboard();
  // Outside the request's limit: the page is answered before the update does anything.
  ctx.services->updates->start_update(o);
  co_return RequestResultImpl::success();
}
}  // namespace update

namespace telemetry {
namespace {
base::Result<nlohmann::json, std::string> blob_object(const std::string& text) {
  try {
    auto v = nlohmann::json::parse(text);
    if (!v.is_object()) return base::err(std::string("invalid type: expected a JSON object"));
    return v;
  } catch (const nlohmann::json::exception& e) {
    return base::err(std::string(e.what()));
  }
}
std::optional<std::string> string_member(const nlohmann::json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

base::Task<RR> handle_track_request(::yeb::TelemetryTrackRequest r, const RequestContext& ctx) {
  if (!r.has_event()) co_return "Empty track event";
  nlohmann::json props = nlohmann::json::object();
  // The old property list still reaches us from older pages.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (const auto& p : r.properties()) props[p.key()] = p.value();
#pragma GCC diagnostic pop
  if (r.has_json_blob()) {
    auto blob = blob_object(r.json_blob());
    if (!blob) co_return "Failed to decode json blob: " + blob.error();
    for (auto& [k, v] : blob->items()) props[k] = v;
  }
  if (r.event() == "autocomplete-insert") {
    if (auto command = string_member(props, "rootCommand")) {
      if (ctx.services && ctx.services->telemetry) {
        co_await ctx.services->telemetry->send_completion_inserted(*command, string_member(props, "terminal"),
                                                                   string_member(props, "shell"));
      }
    }
  }
  co_return RequestResultImpl::success();
}

base::Task<RR> handle_page_request(::yeb::TelemetryPageRequest r, const RequestContext& ctx) {
  nlohmann::json obj = nlohmann::json::object();
  if (r.has_json_blob()) {
    auto blob = blob_object(r.json_blob());
    if (!blob) co_return "Failed to decode json blob: " + blob.error();
    obj = std::move(*blob);
  }
  if (auto route = string_member(obj, "pathname")) {
    if (ctx.services && ctx.services->telemetry)
      co_await ctx.services->telemetry->send_dashboard_page_viewed(*route);
  }
  co_return RequestResultImpl::success();
}
}  // namespace telemetry

namespace profile {
namespace {
constexpr const char* TARGET = "yeb_desktop_api::requests::profile";

std::optional<std::string> sso_region(const RequestContext& ctx) {
  auto got = ctx.state.get_string("auth.wdh.region");
  if (!got) return std::nullopt;
  return *got;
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
    auto sso = co_await base::blocking([&] { return sso_region(ctx); });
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
    auto sso = co_await base::blocking([&] { return sso_region(ctx); });
    if (telemetry) {
      co_await telemetry->send_did_select_profile(services::ProfileSwitchIntent::Auth, "not-set",
                                                  services::TelemetryResult::Failed, sso, std::nullopt);
    }
    co_return RequestResultImpl::error("Profile was not provided.");
  }
  const auto& p = r.profile();
  nlohmann::json value = {{"brn", p.brn()}, {"profile_name", p.profile_name()}};
  auto stored = co_await base::blocking([&] { return ctx.state.set_value("api.driftquill.profile", value); });
  if (!stored) co_return RequestResultImpl::error(stored.error().display());
  (void)co_await base::blocking([&] { return ctx.state.remove_value("api.selectedCustomization"); });
  if (auto region = region_of(p.brn())) {
    auto sso = co_await base::blocking([&] { return sso_region(ctx); });
    if (telemetry) {
      co_await telemetry->send_did_select_profile(services::ProfileSwitchIntent::Auth, *region,
                                                  services::TelemetryResult::Succeeded, sso, std::nullopt);
    }
  }
  co_return RequestResultImpl::success();
}
}  // namespace profile

namespace driftquill {
base::Task<RR> list_customization(::yeb::DriftquillListCustomizationRequest, const RequestContext& ctx) {
  if (!ctx.services || !ctx.services->driftquill) co_return "failed to create client: NotConfigured";
  auto got = co_await ctx.services->driftquill->list_customizations();
  if (!got) co_return "list_customizations failed: " + got.error();
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* l = m.mutable_driftquill_list_customization_response();
    for (auto& c : *got) {
      auto* out = l->add_customizations();
      out->set_brn(std::move(c.brn));
      if (c.name) out->set_name(std::move(*c.name));
      if (c.description) out->set_description(std::move(*c.description));
    }
  });
}
}  // namespace driftquill

}  // namespace yeb_desktop_api::requests
