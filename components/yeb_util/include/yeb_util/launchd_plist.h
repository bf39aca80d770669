#pragma once
// A launch agent description and its property-list file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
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
  // ~/Library/LaunchAgents/<label>.plist
  [[nodiscard]] base::Result<std::filesystem::path, Error> get_file_path() const;
};

// The product's own agent, started at login without the dashboard.
LaunchdPlist product_launch_agent(const std::filesystem::path& app_bundle);

// Writes the agent's file, creating its folder; the old file stays whole if the write fails.
[[nodiscard]] base::Result<void, Error> create_launch_agent(const LaunchdPlist& plist);

}  // namespace yeb_util::launchd_plist
