#pragma once
// Small stateless lookups of the running system: applications, the program's own location and the
// operating-system version.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux_ax/ax_world.h"

namespace desktop_observer {

namespace applications {
struct MacOSApplication {
  std::optional<std::string> localized_name;
  std::optional<std::string> bundle_identifier;
  std::optional<std::string> bundle_path;
  int32_t process_identifier = 0;
  bool operator==(const MacOSApplication&) const = default;
};
// Opens an application: a desktop file through its launcher, anything else as a program (argv only,
// never through a shell). Whether it started is not reported.
void launch_application(std::string_view path);
std::vector<MacOSApplication> running_applications(linux_ax::AxWorld& world);
std::vector<MacOSApplication> running_applications_matching(linux_ax::AxWorld& world,
                                                            std::string_view bundle_id);
}  // namespace applications

namespace bundle {
// The running program's bundle: the "Torvo CLI.app" folder when the executable lies in its
// "Contents/MacOS", else the executable's own folder (a build or an unpacked package, where the
// command-line tools sit beside the application).
std::optional<std::string> get_bundle_path();
// The bundle's executable `name` ("Contents/MacOS/<name>" of a bundle, else beside the running
// executable), when it exists.
std::optional<std::string> get_bundle_path_for_executable(std::string_view name);
}  // namespace bundle

namespace os {
struct OperatingSystemVersion {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;
  // The kernel's release ("6.1.0-18-amd64" gives 6, 1, 0).
  static OperatingSystemVersion get();
  static OperatingSystemVersion parse(std::string_view release);
  bool operator==(const OperatingSystemVersion&) const = default;
};
}  // namespace os

}  // namespace desktop_observer
