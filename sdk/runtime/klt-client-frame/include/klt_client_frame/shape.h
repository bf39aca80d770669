#pragma once
// The records of a service model. A generated record lists its members once (base/members.h),
//
//   template <class Self, class F> static void members(Self& s, F&& f) {
//     f(Member{"client_id", "clientId"}, s.client_id); ...
//   }
//
// and that one list drives its Debug form, its wire codecs and its builder, so the order and the
// names on the wire and in logs cannot drift apart. The frame's member descriptor adds the wire
// name and flags to the name. A member's C++ type says how it is read and written: a plain member
// is required (always written; a reader fills in a default when the service left it out), a
// std::optional one may be absent.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug.h"
#include "base/members.h"

namespace klt_client_frame::shape {

// What a secret member prints in a Debug form, set or not.
inline constexpr std::string_view SENSITIVE_TEXT = "*** Sensitive Data Redacted ***";

enum MemberFlags : uint32_t {
  SENSITIVE = 1,     // never printed
  OMIT_DEFAULT = 2,  // a plain number or flag is written only when it is not 0 / false
  NO_WIRE = 4,       // not part of any body (the output's request id)
  QUERY = 8,         // an HTTP query parameter, in member order
  HEADER = 16,       // an HTTP header, named by `wire`
  NOT_EMPTY = 32,    // a query or header member that must be set and not empty
};

struct Member {
  std::string_view name;
  std::string_view wire;
  uint32_t flags = 0;
  // The model's name of the member's type, for the errors of readers that check it.
  std::string_view wire_type = {};
  constexpr bool has(MemberFlags f) const { return (flags & f) != 0; }
  // A secret member prints the same text whatever it holds.
  constexpr std::optional<std::string_view> redaction() const {
    return has(SENSITIVE) ? std::optional<std::string_view>(SENSITIVE_TEXT) : std::nullopt;
  }
};

template <class S>
concept Record = base::Record<S>;

// The members in the order a body writes them: `wire_members` when the record has its own order
// on the wire, else the declared order.
template <class S, class F>
void wire_members(S& s, F&& f) {
  using R = std::remove_const_t<S>;
  if constexpr (requires { R::wire_members(s, f); }) {
    R::wire_members(s, f);
  } else {
    R::members(s, f);
  }
}

template <Record S>
void debug_fmt(base::Formatter& f, const S& s) {
  base::members::debug_fmt(f, s);
}

// The member of a union the model does not know; it reads, prints as "Unknown", and cannot be
// written.
struct UnknownMember {
  void debug_fmt(base::Formatter& f) const { f.write("Unknown"); }
};

// A union of records, one of which is set; Unknown stands for a member this client does not know.
// Self names the union (NAME) and gives each alternative's wire key (KEYS) and variant name
// (VARIANTS), in alternative order.
template <class Self, class... Alternatives>
class Union {
 public:
  using Value = std::variant<Alternatives..., UnknownMember>;
  template <class V>
  requires std::is_constructible_v<Value, V> Union(V v) : v_(std::move(v)) {}  // NOLINT: each converts
  const Value& value() const { return v_; }
  bool is_unknown() const { return std::holds_alternative<UnknownMember>(v_); }
  // The union's one JSON key for this member; empty for Unknown.
  std::string_view wire_key() const { return is_unknown() ? std::string_view() : Self::KEYS[v_.index()]; }
  std::string_view variant_name() const {
    return is_unknown() ? std::string_view("Unknown") : Self::VARIANTS[v_.index()];
  }
  void debug_fmt(base::Formatter& f) const {
    std::visit(
        [&](const auto& a) {
          if constexpr (std::is_same_v<std::decay_t<decltype(a)>, UnknownMember>) {
            f.write("Unknown");
          } else {
            f.debug_tuple(variant_name()).field(a).finish();
          }
        },
        v_);
  }

 private:
  Value v_;
};

template <class T>
struct IsUnion : std::false_type {};
template <class T>
requires requires {
  typename T::Value;
  &T::wire_key;
}
struct IsUnion<T> : std::true_type {};

}  // namespace klt_client_frame::shape
