#pragma once
// Enumerations whose variants print as their own names, listed once:
//
//   BASE_NAMED_ENUM(TamberSdkFeature, Waiter, Paginator, GzipRequestCompression)
//
// defines `enum class TamberSdkFeature { Waiter, Paginator, GzipRequestCompression }`, its names
// in variant order (`enum_names`), `name_of` and a Debug form that is the name. Variants take no
// explicit values: a variant's position is its index into the names.
// `base::named_enum::from_name<E>(text)` finds a variant by its name.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/debug.h"

namespace base::named_enum {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The number of names in a comma-separated list.
constexpr size_t count(std::string_view list) {
  size_t n = 1;
  for (char c : list) n += c == ',' ? 1 : 0;
  return n;
}

// The names of a comma-separated list, blanks around them dropped.
template <size_t N>
constexpr std::array<std::string_view, N> split(std::string_view list) {
  std::array<std::string_view, N> out{};
  size_t at = 0;
  for (size_t k = 0; k < N; ++k) {
    while (at < list.size() && is_blank(list[at])) ++at;
    size_t end = at;
    while (end < list.size() && list[end] != ',' && !is_blank(list[end])) ++end;
    out[k] = list.substr(at, end - at);
    const size_t comma = list.find(',', end);
    at = comma == std::string_view::npos ? list.size() : comma + 1;
  }
  return out;
}

// The variant of E named `name`, if any.
template <class E>
std::optional<E> from_name(std::string_view name) {
  const std::span<const std::string_view> names = enum_names(E{});
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The number of variants of E.
template <class E>
size_t size() {
  return enum_names(E{}).size();
}

}  // namespace base::named_enum

#define BASE_NAMED_ENUM(Name, ...)                                                          \
  enum class Name { __VA_ARGS__ };                                                          \
  inline std::span<const std::string_view> enum_names(Name) {                               \
    static constexpr auto NAMES =                                                           \
        ::base::named_enum::split<::base::named_enum::count(#__VA_ARGS__)>(#__VA_ARGS__);   \
    return NAMES;                                                                           \
  }                                                                                         \
  inline std::string_view name_of(Name v) { return enum_names(v)[static_cast<size_t>(v)]; } \
  inline void debug_fmt(::base::Formatter& f, Name v) { f.write(name_of(v)); }
