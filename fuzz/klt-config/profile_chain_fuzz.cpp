// The profile credential chain from arbitrary profile files: the first line names the selected
// profile, the rest is the config file. Never a crash, never an endless walk; a resolved chain
// has at most one hop per profile, and static keys come from the profile files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "klt_config/profile/credentials/repr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line_end = input.find('\n');
  std::string selected(input.substr(0, line_end));
  std::string config(line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1));

  std::vector<klt_runtime::env_config::source::File> files;
  files.push_back({klt_runtime::env_config::file::EnvConfigFileKind::Config, "config", std::move(config)});
  auto sections =
      klt_runtime::env_config::section::EnvConfigSections::parse(std::move(files), std::move(selected));
  if (!sections) return 0;

  auto chain = klt_config::profile::credentials::resolve_chain(*sections);
  if (!chain) {
    if (chain.error().display().empty()) std::abort();
    (void)base::debug(chain.error());
    return 0;
  }
  if (chain->chain.size() > sections->profile_count()) std::abort();
  if (const auto* keys = std::get_if<klt_config::profile::credentials::AccessKey>(&chain->base)) {
    if (keys->credentials.provider_name() != "ProfileFile") std::abort();
  }
  (void)base::debug(*chain);
  return 0;
}
