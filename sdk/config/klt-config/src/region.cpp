#include "klt_config/region.h"

#include <algorithm>

#include "base/log.h"
#include "klt_config/vrenn/region.h"

namespace klt_config::meta::region {

base::Task<std::optional<klt_types::region::Region>> FixedRegion::region() const { co_return region_; }

RegionProviderChain RegionProviderChain::first_try(std::unique_ptr<ProvideRegion> p) {
  RegionProviderChain out;
  out.providers_.push_back(std::move(p));
  return out;
}

RegionProviderChain RegionProviderChain::or_else(std::unique_ptr<ProvideRegion> p) && {
  providers_.push_back(std::move(p));
  return std::move(*this);
}

void RegionProviderChain::debug_fmt(base::Formatter& f) const {
  auto list = f.debug_struct("RegionProviderChain");
  list.field_with("providers", [&](base::Formatter& g) {
    auto l = g.debug_list();
    for (const auto& p : providers_) l.entry(*p);
    l.finish();
  });
  list.finish();
}

base::Task<std::optional<klt_types::region::Region>> RegionProviderChain::region() const {
  // Keep the providers alive across the waits.
  auto providers = providers_;
  for (const auto& p : providers) {
    BASE_DEBUG("klt_config::meta::region", "region_provider_chain", base::log::dbg("provider", *p));
    auto task = p->region();
    auto r = co_await std::move(task);
    if (r) co_return r;
  }
  co_return std::nullopt;
}

}  // namespace klt_config::meta::region

namespace klt_config::environment::region {

std::optional<klt_types::region::Region> EnvironmentVariableRegionProvider::region_now() const {
  if (auto v = env_.get("KLT_REGION")) return klt_types::region::Region(*v);
  if (auto v = env_.get("KLT_DEFAULT_REGION")) return klt_types::region::Region(*v);
  return std::nullopt;
}

base::Task<std::optional<klt_types::region::Region>> EnvironmentVariableRegionProvider::region() const {
  co_return region_now();
}

}  // namespace klt_config::environment::region

namespace klt_config::profile::region {

std::optional<klt_types::region::Region> resolve_profile_chain_for_region(
    const klt_runtime::env_config::section::EnvConfigSections& sections) {
  if (sections.profile_count() == 0) return std::nullopt;
  std::string current = sections.selected_profile();
  std::vector<std::string> visited;
  for (;;) {
    const auto* p = sections.get_profile(current);
    if (p == nullptr) return std::nullopt;
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) return std::nullopt;
    visited.push_back(current);
    if (const std::string* r = p->get("region")) return klt_types::region::Region(*r);
    const std::string* source = p->get("source_profile");
    if (source == nullptr) return std::nullopt;
    current = *source;
  }
}

base::Task<std::optional<klt_types::region::Region>> ProfileFileRegionProvider::region() const {
  auto task = config_.profile();
  const auto* sections = co_await std::move(task);
  if (sections == nullptr) co_return std::nullopt;
  co_return resolve_profile_chain_for_region(*sections);
}

ProfileFileRegionProvider Builder::build() && {
  provider_config::ProviderConfig c = config_ ? std::move(*config_) : provider_config::ProviderConfig();
  return ProfileFileRegionProvider(
      std::move(c).with_profile_config(std::move(files_), std::move(profile_name_)));
}

}  // namespace klt_config::profile::region

namespace klt_config::default_provider::region {

Builder& Builder::configure(const provider_config::ProviderConfig& c) {
  env_ = environment::region::EnvironmentVariableRegionProvider(c.env());
  profile_.configure(c);
  config_ = c;
  return *this;
}

DefaultRegionChain Builder::build() && {
  auto chain = meta::region::RegionProviderChain::first_try(
      std::make_unique<environment::region::EnvironmentVariableRegionProvider>(std::move(env_)));
  chain = std::move(chain).or_else(
      std::make_unique<profile::region::ProfileFileRegionProvider>(std::move(profile_).build()));
  auto vrenn = vrenn::region::VrennRegionProvider::Builder();
  if (config_) vrenn = std::move(vrenn).configure(*config_);
  chain = std::move(chain).or_else(
      std::make_unique<vrenn::region::VrennRegionProvider>(std::move(vrenn).build()));
  return DefaultRegionChain(std::move(chain));
}

base::Task<provider_config::ProviderConfig> with_region(std::optional<provider_config::ProviderConfig> config,
                                                        std::optional<klt_types::region::Region> fixed,
                                                        Builder chain) {
  std::optional<klt_types::region::Region> region = std::move(fixed);
  if (!region) {
    auto found = std::move(chain).build();
    auto lookup = found.region();
    region = co_await std::move(lookup);
  }
  provider_config::ProviderConfig out = config ? *std::move(config) : provider_config::ProviderConfig();
  out.set_region(region);
  co_return out;
}

}  // namespace klt_config::default_provider::region
