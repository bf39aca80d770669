#pragma once
// The stored form of a setting: set, or explicitly removed by a layer (hiding older layers).

#include <string_view>
#include <utility>
#include <variant>

#include "base/debug.h"
#include "base/fatal.h"
#include "klt_tamber_types/type_erasure.h"

namespace klt_tamber_types::config_bag::value {

// Carries the full type path of the removed setting, for example "klt_types::region::Region".
struct ExplicitlyUnset {
  std::string_view type_path;
  friend bool operator==(const ExplicitlyUnset&, const ExplicitlyUnset&) = default;
};

template <class T>
class Value {
 public:
  static Value set(T v) { return Value(std::in_place_index<0>, std::move(v)); }
  static Value explicitly_unset(std::string_view type_path) {
    return Value(std::in_place_index<1>, ExplicitlyUnset{type_path});
  }

  bool is_set() const { return v_.index() == 0; }
  bool is_unset() const { return v_.index() == 1; }
  const T* get() const { return std::get_if<0>(&v_); }
  T* get_mut() { return std::get_if<0>(&v_); }
  const ExplicitlyUnset* unset() const { return std::get_if<1>(&v_); }

  void debug_fmt(base::Formatter& f) const {
    if (const T* v = get()) {
      f.debug_tuple("Set").field(*v).finish();
    } else {
      f.debug_tuple("ExplicitlyUnset").field(std::get<1>(v_).type_path).finish();
    }
  }

 private:
  template <size_t I, class... A>
  explicit Value(std::in_place_index_t<I> i, A&&... a) : v_(i, std::forward<A>(a)...) {}
  std::variant<T, ExplicitlyUnset> v_;
};

}  // namespace klt_tamber_types::config_bag::value

template <class T>
struct klt_tamber_types::type_erasure::TypeIdOf<klt_tamber_types::config_bag::value::Value<T>> {
  static constexpr void feed(TypePathHasher& h) {
    h.feed("klt_tamber_types::config_bag::value::Value<");
    TypeIdOf<T>::feed(h);
    h.feed(">");
  }
};
