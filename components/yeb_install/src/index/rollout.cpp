// The rollout gate: where this machine stands in a release's rollout, and how far the rollout has
// come.

#include <algorithm>
#include <cmath>
#include <string>

#include "base/hash.h"
#include "yeb_install/index.h"

namespace yeb_install::index {

uint8_t system_threshold(std::string_view system_id, std::string_view current_version) {
  std::string message;
  message.reserve(system_id.size() + current_version.size() + 2);
  message.append(system_id).push_back('\xff');
  message.append(current_version).push_back('\xff');
  return static_cast<uint8_t>(base::hash::siphash13(0, 0, message) % 255);
}

uint8_t remote_threshold(uint64_t start, uint64_t end, uint64_t now) {
  const double q = static_cast<double>(now - start) / static_cast<double>(end - start) * 256.0;
  if (std::isnan(q)) return 0;
  const double r = std::clamp(std::round(q), 0.0, 256.0);
  return r >= 255.0 ? 255 : static_cast<uint8_t>(r);
}

}  // namespace yeb_install::index
