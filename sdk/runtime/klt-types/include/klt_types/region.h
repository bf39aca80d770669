#pragma once
// The region and signing name a request is signed for, each stored in the bag on its own.

#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"

namespace klt_types::region {

// A region name: any text, the empty text included.
class Region {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::region::Region";
  explicit Region(std::string r) : region_(std::move(r)) {}
  std::string_view as_ref() const { return region_; }
  friend bool operator==(const Region&, const Region&) = default;
  void display_fmt(base::Formatter& f) const { f.write(region_); }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Region").field(region_).finish(); }

 private:
  std::string region_;
};

class SigningRegion {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::region::SigningRegion";
  explicit SigningRegion(std::string r) : region_(std::move(r)) {}
  std::string_view as_ref() const { return region_; }
  friend bool operator==(const SigningRegion&, const SigningRegion&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("SigningRegion").field(region_).finish(); }

 private:
  std::string region_;
};

}  // namespace klt_types::region

namespace klt_types {

class SigningName {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::SigningName";
  explicit SigningName(std::string n) : name_(std::move(n)) {}
  std::string_view as_ref() const { return name_; }
  friend bool operator==(const SigningName&, const SigningName&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("SigningName").field(name_).finish(); }

 private:
  std::string name_;
};

}  // namespace klt_types
