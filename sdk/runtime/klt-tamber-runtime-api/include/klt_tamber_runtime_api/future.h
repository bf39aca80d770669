#pragma once
// A result that is either ready now, computed when asked for, or produced by a task the caller
// awaits. Taken once: asking a spent future again is a programming error.

#include <functional>
#include <utility>
#include <variant>

#include "base/async/runtime.h"
#include "base/fatal.h"

namespace klt_tamber_runtime_api::future {

template <class T>
class NowOrLater {
 public:
  static NowOrLater ready(T v) { return NowOrLater(std::in_place_index<1>, std::move(v)); }
  static NowOrLater later(std::function<T()> fn) { return NowOrLater(std::in_place_index<2>, std::move(fn)); }
  // Work that waits (a network exchange, a timer): only get_async() can take it.
  static NowOrLater pending(std::function<base::Task<T>()> start) {
    return NowOrLater(std::in_place_index<3>, std::move(start));
  }

  bool is_ready() const { return state_.index() == 1; }
  bool is_pending() const { return state_.index() == 3; }

  T get() {
    auto state = std::exchange(state_, State(std::in_place_index<0>));
    if (auto* v = std::get_if<1>(&state)) return std::move(*v);
    if (auto* fn = std::get_if<2>(&state)) return (*fn)();
    if (state.index() == 3) base::fatal("a pending future must be awaited");
    base::fatal("cannot be called twice");
  }

  // Every form: a ready or computed value comes back without suspending.
  base::Task<T> get_async() {
    auto state = std::exchange(state_, State(std::in_place_index<0>));
    if (auto* start = std::get_if<3>(&state)) co_return co_await (*start)();
    if (auto* v = std::get_if<1>(&state)) co_return std::move(*v);
    if (auto* fn = std::get_if<2>(&state)) co_return (*fn)();
    base::fatal("cannot be called twice");
  }

 private:
  using State = std::variant<std::monostate, T, std::function<T()>, std::function<base::Task<T>()>>;
  template <size_t I, class A>
  NowOrLater(std::in_place_index_t<I> i, A&& a) : state_(i, std::forward<A>(a)) {}
  State state_;
};

}  // namespace klt_tamber_runtime_api::future
