#pragma once
// Which generation of runtime defaults a client was built for.

#include <compare>

#include "base/debug.h"

namespace klt_tamber_runtime_api::client::behavior_version {

class BehaviorVersion {
 public:
  enum class Inner { V2023_11_09, V2024_03_28, V2025_01_17, V2025_08_07 };

  static constexpr BehaviorVersion v2023_11_09() { return BehaviorVersion(Inner::V2023_11_09); }
  static constexpr BehaviorVersion v2024_03_28() { return BehaviorVersion(Inner::V2024_03_28); }
  static constexpr BehaviorVersion v2025_01_17() { return BehaviorVersion(Inner::V2025_01_17); }
  static constexpr BehaviorVersion v2025_08_07() { return BehaviorVersion(Inner::V2025_08_07); }
  static constexpr BehaviorVersion latest() { return v2025_08_07(); }

  constexpr Inner inner() const { return inner_; }
  friend constexpr auto operator<=>(const BehaviorVersion&, const BehaviorVersion&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("BehaviorVersion").field(inner_).finish(); }

 private:
  constexpr explicit BehaviorVersion(Inner i) : inner_(i) {}
  Inner inner_;
};

inline void debug_fmt(base::Formatter& f, BehaviorVersion::Inner i) {
  switch (i) {
    case BehaviorVersion::Inner::V2023_11_09:
      f.write("V2023_11_09");
      break;
    case BehaviorVersion::Inner::V2024_03_28:
      f.write("V2024_03_28");
      break;
    case BehaviorVersion::Inner::V2025_01_17:
      f.write("V2025_01_17");
      break;
    case BehaviorVersion::Inner::V2025_08_07:
      f.write("V2025_08_07");
      break;
  }
}

}  // namespace klt_tamber_runtime_api::client::behavior_version
