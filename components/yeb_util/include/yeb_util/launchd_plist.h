#pragma once
// A launch agent description and its file: a property list in ~/Library/LaunchAgents where launchd
// reads one, and on Linux the desktop's equivalent, an XDG autostart entry.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "yeb_os_shim/platform.h"
#include "yeb_util/error.h"

namespace yeb_util::launchd_plist {

struct LaunchdPlist {
  std::string label;
  std::optional<std::string> program;
  std::optional<std::vector<std::string>> program_arguments_;
  std::optional<std::map<std::string, std::string>> environment_variables;
  std::optional<std::string> standard_in_path;
  std::optional<std::string> standard_out_path;
  std::optional<std::string> standard_error_path;
  std::optional<std::string> working_directory;
  std::optional<bool> run_at_load;
  std::optional<bool> keep_alive;
  std::optional<int64_t> throttle_interval;
  std::optional<std::vector<std::string>> watch_paths;
  std::optional<std::vector<std::string>> associated_bundle_identifiers_;

  static LaunchdPlist new_(std::string label) {
    LaunchdPlist p;
    p.label = std::move(label);
    return p;
  }
  LaunchdPlist program_arguments(std::vector<std::string> args) && {
    program_arguments_ = std::move(args);
    return std::move(*this);
  }
  LaunchdPlist associated_bundle_identifiers(std::vector<std::string> ids) && {
    associated_bundle_identifiers_ = std::move(ids);
    return std::move(*this);
  }

  // The property-list XML, one entry per line, four spaces per level.
  std::string plist() const;
  // The same agent as an XDG autostart entry: the program arguments as its Exec line, started at
  // login unless run at load is set to no.
  std::string autostart_entry() const;
  // ~/Library/LaunchAgents/<label>.plist; on Linux <config home>/autostart/<label>.desktop, the
  // config home being XDG_CONFIG_HOME or ~/.config.
  [[nodiscard]] base::Result<std::filesystem::path, Error> get_file_path(
      yeb_os_shim::Os os = yeb_os_shim::Platform::real().os()) const;
  // The file's text for `os`: plist() or autostart_entry().
  std::string file_text(yeb_os_shim::Os os = yeb_os_shim::Platform::real().os()) const;
};

// One argument of a desktop entry's Exec line: as it is when it needs no quoting, else in double
// quotes with the characters the format reserves escaped.
std::string exec_argument(std::string_view arg);

// The product's own agent for the application's executable, started at login without the
// dashboard.
LaunchdPlist product_launch_agent(const std::filesystem::path& executable);

// Writes the agent's file, creating its folder; the old file stays whole if the write fails.
[[nodiscard]] base::Result<void, Error> create_launch_agent(const LaunchdPlist& plist);

}  // namespace yeb_util::launchd_plist
