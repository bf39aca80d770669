#pragma once
// Shared handles to components: reference-counted, cheap to copy, all copies reach one object.
// maybe_shared turns a component into its handle unless it already is one.

#include <concepts>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/debug.h"

namespace klt_tamber_types::shared {

// A handle to an object of interface I; I names the handle in SHARED_NAME for its Debug form,
// which is that name around the object's own rendering.
template <class I>
class Shared {
 public:
  using Interface = I;
  template <class T>
  requires std::derived_from<T, I>
  static Shared new_(T v) { return Shared(std::make_shared<const T>(std::move(v))); }
  explicit Shared(std::shared_ptr<const I> p) : p_(std::move(p)) {}

  const I* operator->() const { return p_.get(); }
  const I& operator*() const { return *p_; }
  const std::shared_ptr<const I>& ptr() const { return p_; }
  bool same_object(const Shared& o) const { return p_ == o.p_; }

  void debug_fmt(base::Formatter& f) const { f.debug_tuple(I::SHARED_NAME).field(*p_).finish(); }

 private:
  std::shared_ptr<const I> p_;
};

template <class Handle, class V, class Ctor>
Handle maybe_shared(V&& v, Ctor&& ctor) {
  if constexpr (std::is_same_v<std::remove_cvref_t<V>, Handle>) {
    return std::forward<V>(v);
  } else {
    return std::forward<Ctor>(ctor)(std::forward<V>(v));
  }
}

}  // namespace klt_tamber_types::shared
