#pragma once
// An enumeration of a service model: fixed wire strings, and an Unknown that keeps any other text,
// so a value the model does not know yet still reads, prints and writes back as it came.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"

namespace klt_client_frame::open_enum {

// A wire value outside an enumeration's known set.
struct UnknownVariantValue {
  std::string text;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("UnknownVariantValue").field(text).finish(); }
};

// `Tag` holds `enum Known`, `NAMES` (variant names) and `WIRE` (wire strings), both indexed by Known.
template <class Tag>
class OpenEnum {
 public:
  using Known = typename Tag::Known;
  using Tags = Tag;
  static_assert(std::size(Tag::NAMES) == std::size(Tag::WIRE));

  constexpr OpenEnum(Known k) : known_(k) {}  // NOLINT: a known value converts
  static OpenEnum unknown(std::string text) {
    OpenEnum e(Known{});
    e.unknown_ = UnknownVariantValue{std::move(text)};
    return e;
  }
  // The known value whose wire string is exactly `text`, else Unknown holding it.
  static OpenEnum from(std::string_view text) {
    for (size_t i = 0; i < std::size(Tag::WIRE); ++i) {
      if (Tag::WIRE[i] == text) return OpenEnum(static_cast<Known>(i));
    }
    return unknown(std::string(text));
  }
  // Every known value, in declaration order.
  static constexpr size_t size() { return std::size(Tag::WIRE); }
  bool is_unknown() const { return unknown_.has_value(); }
  std::optional<Known> known() const {
    if (unknown_) return std::nullopt;
    return known_;
  }
  std::string_view as_str() const { return unknown_ ? std::string_view(unknown_->text) : Tag::WIRE[known_]; }
  void debug_fmt(base::Formatter& f) const {
    if (unknown_) {
      f.debug_tuple("Unknown").field(*unknown_).finish();
    } else {
      f.write(Tag::NAMES[known_]);
    }
  }
  bool operator==(const OpenEnum& o) const {
    return as_str() == o.as_str() && is_unknown() == o.is_unknown();
  }

 private:
  Known known_;
  std::optional<UnknownVariantValue> unknown_;
};

template <class T>
struct IsOpenEnum : std::false_type {};
template <class Tag>
struct IsOpenEnum<OpenEnum<Tag>> : std::true_type {};

// What a reader puts into a required enumerated member the service left out.
inline constexpr std::string_view NO_VALUE = "no value was set";

}  // namespace klt_client_frame::open_enum
