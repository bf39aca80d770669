// The platform description: the desktop, the display server and how the application is packaged.
#include "base/ascii.h"
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::page_requests {
namespace {
using RR = RequestResult;

std::string lower(std::string_view s) { return base::ascii::lowercase(s); }
}  // namespace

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

}  // namespace yeb_desktop_api::page_requests
