#pragma once
// Region providers: the environment, the selected profile (following source_profile links), and
// the default chain that asks them in turn.

#include <memory>
#include <optional>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "klt_config/provider_config.h"
#include "klt_types/os_shim_internal.h"
#include "klt_types/region.h"

namespace klt_config::meta::region {

class ProvideRegion {
 public:
  virtual ~ProvideRegion() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual base::Task<std::optional<klt_types::region::Region>> region() const = 0;
};

// A fixed region as a provider.
class FixedRegion final : public ProvideRegion {
 public:
  explicit FixedRegion(klt_types::region::Region r) : region_(std::move(r)) {}
  void debug_fmt(base::Formatter& f) const override { f.debug(region_); }
  base::Task<std::optional<klt_types::region::Region>> region() const override;

 private:
  klt_types::region::Region region_;
};

// Asks its providers in order; the first region wins.
class RegionProviderChain final : public ProvideRegion {
 public:
  static RegionProviderChain first_try(std::unique_ptr<ProvideRegion> p);
  RegionProviderChain or_else(std::unique_ptr<ProvideRegion> p) &&;
  void debug_fmt(base::Formatter& f) const override;
  base::Task<std::optional<klt_types::region::Region>> region() const override;

 private:
  std::vector<std::shared_ptr<const ProvideRegion>> providers_;
};

}  // namespace klt_config::meta::region

namespace klt_config::environment::region {

// KLT_REGION, then KLT_DEFAULT_REGION, untrimmed.
class EnvironmentVariableRegionProvider final : public meta::region::ProvideRegion {
 public:
  explicit EnvironmentVariableRegionProvider(klt_types::os_shim_internal::Env env = {})
      : env_(std::move(env)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("EnvironmentVariableRegionProvider").field("env", env_).finish();
  }
  base::Task<std::optional<klt_types::region::Region>> region() const override;
  std::optional<klt_types::region::Region> region_now() const;

 private:
  klt_types::os_shim_internal::Env env_;
};

}  // namespace klt_config::environment::region

namespace klt_config::profile::region {

// The selected profile's region, following source_profile links; a loop gives none.
std::optional<klt_types::region::Region> resolve_profile_chain_for_region(
    const klt_runtime::env_config::section::EnvConfigSections& sections);

class ProfileFileRegionProvider final : public meta::region::ProvideRegion {
 public:
  explicit ProfileFileRegionProvider(provider_config::ProviderConfig c) : config_(std::move(c)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ProfileFileRegionProvider").field("provider_config", config_).finish();
  }
  base::Task<std::optional<klt_types::region::Region>> region() const override;

 private:
  provider_config::ProviderConfig config_;
};

class Builder {
 public:
  Builder& configure(const provider_config::ProviderConfig& c) {
    config_ = c;
    return *this;
  }
  Builder& profile_name(std::string n) {
    profile_name_ = std::move(n);
    return *this;
  }
  Builder& profile_files(klt_runtime::env_config::file::EnvConfigFiles f) {
    files_ = std::move(f);
    return *this;
  }
  ProfileFileRegionProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> config_;
  std::optional<std::string> profile_name_;
  std::optional<klt_runtime::env_config::file::EnvConfigFiles> files_;
};

}  // namespace klt_config::profile::region

namespace klt_config::default_provider::region {

class DefaultRegionChain final : public meta::region::ProvideRegion {
 public:
  explicit DefaultRegionChain(meta::region::RegionProviderChain c) : chain_(std::move(c)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("DefaultRegionChain").field(chain_).finish();
  }
  base::Task<std::optional<klt_types::region::Region>> region() const override { return chain_.region(); }

 private:
  meta::region::RegionProviderChain chain_;
};

// The environment, then the profile files, then the instance-metadata service.
class Builder {
 public:
  Builder& configure(const provider_config::ProviderConfig& c);
  DefaultRegionChain build() &&;

 private:
  environment::region::EnvironmentVariableRegionProvider env_;
  profile::region::Builder profile_;
  std::optional<provider_config::ProviderConfig> config_;
};

// `config` (a default one when none is given) with `fixed` as its region, else with the region
// that `chain` finds.
base::Task<provider_config::ProviderConfig> with_region(std::optional<provider_config::ProviderConfig> config,
                                                        std::optional<klt_types::region::Region> fixed,
                                                        Builder chain);

}  // namespace klt_config::default_provider::region
