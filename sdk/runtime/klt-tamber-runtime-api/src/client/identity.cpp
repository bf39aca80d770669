/*
 * Prints an identity for debugging: the stored `printer_` callback writes the data, and property
 * values appear as property_0, property_1 and so on in stored order, without their keys.
 */
#include "klt_tamber_runtime_api/client/identity.h"

#include <string>

namespace klt_tamber_runtime_api::client::identity {

void Identity::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Identity");
  s.field_with("data", [&](base::Formatter& ff) { printer_(data_.get(), data_id_, ff); });
  s.field("expiration", expiration_);
  for (size_t i = 0; i < properties_.size(); ++i) {
    const std::string name = "property_" + std::to_string(i);
    s.field(name, *properties_[i].second);
  }
  s.finish();
}

}  // namespace klt_tamber_runtime_api::client::identity
