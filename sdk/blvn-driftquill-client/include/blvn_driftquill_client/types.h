#pragma once
// The code-assistant service's model: open enumerations, the telemetry events this client writes,
// the user context, and the profile and customisation records it reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "blvn_driftquill_client/enums.h"
#include "blvn_driftquill_client/events.h"
#include "blvn_driftquill_client/profile.h"

namespace blvn_driftquill_client::types {

struct UserContext {
  IdeCategory ide_category;
  OperatingSystem operating_system;
  std::string product;
  std::optional<std::string> client_id;
  std::optional<std::string> ide_version;
  void debug_fmt(base::Formatter& f) const;
};
class UserContextBuilder {
 public:
  std::optional<IdeCategory> ide_category;
  std::optional<OperatingSystem> operating_system;
  std::optional<std::string> product, client_id, ide_version;
  [[nodiscard]] base::Result<UserContext, BuildError> build() &&;
};

struct Customization {
  std::string brn;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> model_id;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace blvn_driftquill_client::types
