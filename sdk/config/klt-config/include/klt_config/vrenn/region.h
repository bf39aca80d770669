#pragma once
// The region of the virtual machine, from the instance-metadata service. Never fails: any problem
// is logged and answered with no region.

#include <optional>

#include "klt_config/provider_config.h"
#include "klt_config/region.h"
#include "klt_config/vrenn/client.h"

namespace klt_config::vrenn::region {

class VrennRegionProvider final : public meta::region::ProvideRegion {
 public:
  class Builder;
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("VrennRegionProvider")
        .field("client", std::string_view("VRENN client truncated for readability"))
        .field("env", env_)
        .finish();
  }
  base::Task<std::optional<klt_types::region::Region>> region() const override;

 private:
  VrennRegionProvider(client::Client c, klt_types::os_shim_internal::Env env)
      : client_(std::move(c)), env_(std::move(env)) {}
  client::Client client_;
  klt_types::os_shim_internal::Env env_;
};

class VrennRegionProvider::Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& c) && {
    config_ = c;
    return std::move(*this);
  }
  Builder vrenn_client(client::Client c) && {
    client_ = std::move(c);
    return std::move(*this);
  }
  VrennRegionProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> config_;
  std::optional<client::Client> client_;
};
using Builder = VrennRegionProvider::Builder;

// KLT_VEXA_METADATA_DISABLED set to "true" in any case.
bool vrenn_disabled(const klt_types::os_shim_internal::Env& env);

}  // namespace klt_config::vrenn::region
