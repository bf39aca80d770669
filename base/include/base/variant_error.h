#pragma once
// The common body of a library error that is one of a few small structs. The structs and their
// `Variant` live in a plain struct of cases; the error derives from VariantError<Cases>, so callers
// still name them as members (`SendError::Io`) while the list of alternatives is written once. The
// derived class gives display, debug and source, and constructors for what it wraps.

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace base {

namespace variant_error_detail {

template <class T, class V>
struct IsAlternative : std::false_type {};
template <class T, class... Ts>
struct IsAlternative<T, std::variant<Ts...>> : std::bool_constant<(std::same_as<T, Ts> || ...)> {};

template <class V>
struct AllComparable : std::false_type {};
template <class... Ts>
struct AllComparable<std::variant<Ts...>> : std::bool_constant<(std::equality_comparable<Ts> && ...)> {};

}  // namespace variant_error_detail

template <class Cases>
class VariantError : public Error, public Cases {
 public:
  using Variant = typename Cases::Variant;

  // Only the alternatives themselves convert; anything else needs a constructor of the derived class.
  template <class V>
  requires variant_error_detail::IsAlternative<std::remove_cvref_t<V>, Variant>::value VariantError(V&& v)
      : v_(std::forward<V>(v)) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }

  friend bool operator==(const VariantError& a,
                         const VariantError& b) requires variant_error_detail::AllComparable<Variant>::value {
    return a.v_ == b.v_;
  }

 private:
  Variant v_;
};

}  // namespace base
