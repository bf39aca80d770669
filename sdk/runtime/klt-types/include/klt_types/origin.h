/*
 * Records which place supplied a setting and whether it was a shared or a service-specific value.
 * Origins are made through the named factories, and a default one is Unknown.
 */
#pragma once
// Where a setting's value came from.

#include <string_view>

#include "base/debug.h"

namespace klt_types::origin {

enum class OriginKind { Shared, Service };

class Origin {
 public:
  enum class Place { Vrenn, ProfileFile, EnvironmentVariable, Programmatic, Unknown };

  Origin() = default;
  static Origin vrenn() { return Origin(Place::Vrenn, OriginKind::Shared); }
  static Origin profile_file(OriginKind k) { return Origin(Place::ProfileFile, k); }
  static Origin environment_variable(OriginKind k) { return Origin(Place::EnvironmentVariable, k); }
  static Origin programmatic(OriginKind k) { return Origin(Place::Programmatic, k); }
  static Origin unknown() { return Origin(); }

  Place place() const { return place_; }
  OriginKind kind() const { return kind_; }
  // The kind counts just for places whose factory takes one: two programmatic origins differ if
  // one is Shared and the other Service, while Vrenn and Unknown compare by place alone.
  friend bool operator==(const Origin& a, const Origin& b) {
    if (a.place_ != b.place_) return false;
    return a.place_ == Place::Vrenn || a.place_ == Place::Unknown || a.kind_ == b.kind_;
  }

  void debug_fmt(base::Formatter& f) const;

 private:
  Origin(Place p, OriginKind k) : place_(p), kind_(k) {}
  Place place_ = Place::Unknown;
  OriginKind kind_ = OriginKind::Shared;
};

}  // namespace klt_types::origin
