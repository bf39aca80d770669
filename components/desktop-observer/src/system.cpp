#include "desktop_observer/system.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/utsname.h>

#include <charconv>
#include <filesystem>

#include "yeb_util/location.h"

namespace desktop_observer {

namespace applications {

void launch_application(std::string_view path) {
  const std::string p(path);
  if (p.ends_with(".desktop")) {
    if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(p.c_str())) {
      g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr);
      g_object_unref(info);
    }
    return;
  }
  gchar* argv[] = {const_cast<gchar*>(p.c_str()), nullptr};
  g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
}

std::vector<MacOSApplication> running_applications(linux_ax::AxWorld& world) {
  std::vector<MacOSApplication> out;
  for (const auto& app : world.running()) {
    MacOSApplication a;
    a.bundle_identifier = app.bundle_id;
    a.process_identifier = static_cast<int32_t>(app.pid);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(app.pid) + "/exe", ec);
    if (!ec) {
      a.localized_name = exe.filename().string();
      a.bundle_path = exe.parent_path().string();
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<MacOSApplication> running_applications_matching(linux_ax::AxWorld& world,
                                                            std::string_view bundle_id) {
  auto all = running_applications(world);
  std::erase_if(all, [&](const MacOSApplication& a) {
    return !a.bundle_identifier || *a.bundle_identifier != bundle_id;
  });
  return all;
}

}  // namespace applications

namespace bundle {

namespace {
// The folder that holds the bundle's executables.
std::optional<std::filesystem::path> executables_dir() {
  auto exe = yeb_util::current_exe_origin();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  return exe->parent_path();
}
}  // namespace

std::optional<std::string> get_bundle_path() {
  auto exe = yeb_util::current_exe_origin();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  if (auto bundle = yeb_util::detail::bundle_of_exe(*exe)) return bundle->string();
  return exe->parent_path().string();
}

std::optional<std::string> get_bundle_path_for_executable(std::string_view name) {
  auto dir = executables_dir();
  if (!dir || name.empty() || name.find('\0') != std::string_view::npos ||
      name.find('/') != std::string_view::npos)
    return std::nullopt;
  auto candidate = *dir / std::string(name);
  std::error_code ec;
  if (!std::filesystem::exists(candidate, ec) || ec) return std::nullopt;
  return candidate.string();
}

}  // namespace bundle

namespace os {

OperatingSystemVersion OperatingSystemVersion::parse(std::string_view release) {
  OperatingSystemVersion v;
  int64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = release.data();
  const char* end = release.data() + release.size();
  for (int64_t* part : parts) {
    auto [next, ec] = std::from_chars(p, end, *part);
    if (ec != std::errc()) break;
    p = next;
    if (p == end || *p != '.') break;
    ++p;
  }
  return v;
}

OperatingSystemVersion OperatingSystemVersion::get() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return parse(u.release);
}

}  // namespace os

}  // namespace desktop_observer
