#include "klt_config/vrenn/region.h"

#include "base/ascii.h"
#include "base/log.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::vrenn::region {

namespace {
constexpr std::string_view TARGET = "klt_config::vrenn::region";
}

bool vrenn_disabled(const klt_types::os_shim_internal::Env& env) {
  auto v = env.get("KLT_VEXA_METADATA_DISABLED");
  return v && base::ascii::iequals(*v, "true");
}

VrennRegionProvider VrennRegionProvider::Builder::build() && {
  provider_config::ProviderConfig config = config_ ? *std::move(config_) : provider_config::ProviderConfig();
  client::Client c = client_ ? *std::move(client_) : client::Client::builder().configure(config).build();
  return VrennRegionProvider(std::move(c), config.env());
}

base::Task<std::optional<klt_types::region::Region>> VrennRegionProvider::region() const {
  if (vrenn_disabled(env_)) {
    BASE_DEBUG(TARGET, "not using VRENN to load region, VRENN is disabled");
    co_return std::nullopt;
  }
  auto call = client_.get("/latest/meta-data/placement/region");
  auto got = co_await std::move(call);
  if (!got) {
    BASE_WARN(TARGET, "failed to load region from VRENN",
              base::log::disp("err", klt_tamber_types::error::DisplayErrorContext(got.error())));
    co_return std::nullopt;
  }
  std::string name = std::move(*got).into_string();
  BASE_DEBUG(TARGET, "loaded region from VRENN", base::log::f("region", name));
  co_return klt_types::region::Region(std::move(name));
}

}  // namespace klt_config::vrenn::region
