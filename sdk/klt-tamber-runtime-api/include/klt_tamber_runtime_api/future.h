#pragma once
// A result that is either ready now or computed when asked for. Taken once: asking a spent future
// again is a programming error.

#include <functional>
#include <utility>
#include <variant>

#include "base/fatal.h"

namespace klt_tamber_runtime_api::future {

template <class T>
class NowOrLater {
 public:
  static NowOrLater ready(T v) { return NowOrLater(std::in_place_index<1>, std::move(v)); }
  static NowOrLater later(std::function<T()> fn) { return NowOrLater(std::in_place_index<2>, std::move(fn)); }

  bool is_ready() const { return state_.index() == 1; }

  T get() {
    auto state = std::exchange(state_, State(std::in_place_index<0>));
    if (auto* v = std::get_if<1>(&state)) return std::move(*v);
    if (auto* fn = std::get_if<2>(&state)) return (*fn)();
    base::fatal("cannot be called twice");
  }

 private:
  using State = std::variant<std::monostate, T, std::function<T()>>;
  template <size_t I, class A>
  NowOrLater(std::in_place_index_t<I> i, A&& a) : state_(i, std::forward<A>(a)) {}
  State state_;
};

}  // namespace klt_tamber_runtime_api::future
