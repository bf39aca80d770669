// A validator's two checks, reached from each client's construction and from each operation's
// final configuration.
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_tamber_runtime_api::client::runtime_components {

base::Result<void, BoxError> SharedConfigValidator::validate_base_client_config(
    const RuntimeComponentsBuilder& b, const ConfigBag& bag) const {
  if (const auto* fn = std::get_if<StaticFn>(&inner_)) return (*fn)(b, bag);
  return std::get<1>(inner_)->validate_base_client_config(b, bag);
}

base::Result<void, BoxError> SharedConfigValidator::validate_final_config(const RuntimeComponents& c,
                                                                          const ConfigBag& bag) const {
  if (std::holds_alternative<StaticFn>(inner_)) return {};
  return std::get<1>(inner_)->validate_final_config(c, bag);
}

}  // namespace klt_tamber_runtime_api::client::runtime_components
