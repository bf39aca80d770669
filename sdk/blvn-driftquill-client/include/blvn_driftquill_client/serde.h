#pragma once
// The JSON writers of the request bodies and the readers of the list responses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "blvn_driftquill_client/types.h"
#include "klt_tamber_json/deserialize.h"
#include "klt_tamber_json/serialize.h"

namespace blvn_driftquill_client::serde {

using klt_tamber_json::deserialize::DeserializeError;
using klt_tamber_json::serialize::JsonObjectWriter;
using klt_tamber_types::error::SerializationError;

// The union as an object of one key; Unknown fails and writes nothing usable.
[[nodiscard]] base::Result<void, SerializationError> ser_telemetry_event(JsonObjectWriter& o,
                                                                         const types::TelemetryEvent& e);
void ser_user_context(JsonObjectWriter& o, const types::UserContext& c);

struct ProfilePage {
  std::vector<types::Profile> profiles;
  std::optional<std::string> next_token;
};
struct CustomizationPage {
  std::vector<types::Customization> customizations;
  std::optional<std::string> next_token;
};
// An empty body reads as "{}"; a missing or null list as empty; null elements are dropped.
[[nodiscard]] base::Result<ProfilePage, DeserializeError> de_profiles_page(std::string_view body);
[[nodiscard]] base::Result<CustomizationPage, DeserializeError> de_customizations_page(std::string_view body);

}  // namespace blvn_driftquill_client::serde
