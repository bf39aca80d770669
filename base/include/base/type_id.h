#pragma once
// Stable type ids for type-erased storage: a 128-bit FNV-1a hash of a declared type path such as
// "klt_types::region::Region". Unlike typeid, the id is the same in every build and process.

#include <compare>
#include <cstdint>
#include <string_view>

#include "base/debug.h"

namespace base {

struct TypeId {
  uint64_t hi = 0;
  uint64_t lo = 0;

  static constexpr TypeId of_path(std::string_view path) {
    // FNV-1a, 128-bit: offset basis and prime from the published parameters.
    unsigned __int128 h =
        (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
    const unsigned __int128 prime =
        (static_cast<unsigned __int128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;
    for (char c : path) {
      h ^= static_cast<unsigned char>(c);
      h *= prime;
    }
    return TypeId{static_cast<uint64_t>(h >> 64), static_cast<uint64_t>(h)};
  }

  friend constexpr auto operator<=>(const TypeId&, const TypeId&) = default;
  void debug_fmt(Formatter& f) const;
};

// The declared path of T: either `static constexpr std::string_view TYPE_PATH` in T, or a
// specialisation of TypePath<T> (for types one cannot edit; see BASE_DECLARE_TYPE_PATH).
template <class T>
struct TypePath;

template <class T>
concept HasTypePath = requires {
  { T::TYPE_PATH } -> std::convertible_to<std::string_view>;
}
|| requires {
  { TypePath<T>::value } -> std::convertible_to<std::string_view>;
};

template <class T>
requires HasTypePath<T>
constexpr std::string_view type_path() {
  if constexpr (requires { T::TYPE_PATH; }) {
    return T::TYPE_PATH;
  } else {
    return TypePath<T>::value;
  }
}

template <class T>
requires HasTypePath<T>
constexpr TypeId type_id() { return TypeId::of_path(type_path<T>()); }

struct TypeIdHash {
  size_t operator()(const TypeId& t) const noexcept { return static_cast<size_t>(t.lo ^ (t.hi * 31)); }
};

}  // namespace base

#define BASE_DECLARE_TYPE_PATH(Type, path)          \
  template <>                                       \
  struct base::TypePath<Type> {                     \
    static constexpr std::string_view value = path; \
  }
