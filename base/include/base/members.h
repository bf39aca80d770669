#pragma once
// Records that list their members once. A record names itself and its members, in order:
//
//   struct Package {
//     static constexpr std::string_view NAME = "Package";
//     std::string download;
//     uint64_t size = 0;
//     template <class Self, class F>
//     static void members(Self& s, F&& f) {
//       f(base::Member{"download"}, s.download);
//       f(base::Member{"size"}, s.size);
//     }
//     void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
//     friend bool operator==(const Package& a, const Package& b) { return base::members::equal(a, b); }
//   };
//
// and that one list gives its Debug form, its equality and, through the codec of the library that
// stores it, its stored or wire form, so the names and the order cannot drift apart. `Self` is the
// record or the const record, so the same list serves reading and writing.
//
// A member's descriptor is any type with a `name`; libraries add what their codecs need (wire
// names, flags). A descriptor whose `redaction()` gives a text prints that text (as a quoted
// string) instead of the value, whatever the value is.

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/debug.h"
#include "base/fatal.h"

namespace base {

struct Member {
  std::string_view name;
};

template <class S>
concept Record = requires(S& s) {
  { S::NAME } -> std::convertible_to<std::string_view>;
  S::members(s, [](const auto&, auto&) {});
};

namespace members {

// Calls `f(member, value)` for every member of `s` in declared order.
template <class S, class F>
void for_each(S& s, F&& f) {
  std::remove_const_t<S>::members(s, std::forward<F>(f));
}

template <class M>
std::optional<std::string_view> redaction_of(const M& m) {
  if constexpr (requires { m.redaction(); }) {
    return m.redaction();
  } else {
    return std::nullopt;
  }
}

// `Name { a: .., b: .. }`, the members in order; a record without members prints its name alone.
template <class S>
requires Record<S>
void debug_fmt(Formatter& f, const S& s) {
  auto d = f.debug_struct(S::NAME);
  for_each(s, [&](const auto& m, const auto& v) {
    if (auto text = redaction_of(m)) {
      d.field(m.name, *text);
    } else {
      d.field(m.name, v);
    }
  });
  d.finish();
}

// Member by member, in order. Each member is found in `b` at the place it has in `a`, so a list
// names the record's own members (not values made on the fly).
template <class S>
requires Record<S>
bool equal(const S& a, const S& b) {
  const auto* base_a = reinterpret_cast<const unsigned char*>(&a);
  const auto* base_b = reinterpret_cast<const unsigned char*>(&b);
  bool same = true;
  for_each(a, [&](const auto&, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    const auto* at = reinterpret_cast<const unsigned char*>(&v);
    if (at < base_a || at + sizeof(V) > base_a + sizeof(S))
      fatal("a member list names a record's own members");
    if (same) same = v == *reinterpret_cast<const V*>(base_b + (at - base_a));
  });
  return same;
}

}  // namespace members
}  // namespace base
