#pragma once
// A once-cell whose stored error is handed out once: the first caller to reach it takes the real
// error and leaves the replacement it brought for the next.

#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "base/async/runtime.h"
#include "base/result.h"
#include "klt_tamber_async/once_cell.h"

namespace klt_config::profile::cell {

template <class T, class E>
class ErrorTakingOnceCell {
 public:
  // `init` gives base::Task<base::Result<std::shared_ptr<const T>, E>>. An initialiser abandoned
  // before it finishes leaves the cell empty for the next caller.
  template <class F>
  base::Task<base::Result<std::shared_ptr<const T>, E>> get_or_init(F init, E replacement) {
    auto fill = [&init]() -> base::Task<Stored> {
      auto task = init();
      base::Result<std::shared_ptr<const T>, E> r = co_await std::move(task);
      if (r) co_return Stored(*std::move(r));
      co_return Stored(std::make_shared<ErrorSlot>(std::move(r.error())));
    };
    auto get = cell_.get_or_init(fill);
    const Stored* stored = co_await std::move(get);
    if (const auto* value = std::get_if<std::shared_ptr<const T>>(stored)) co_return *value;
    ErrorSlot& slot = *std::get<std::shared_ptr<ErrorSlot>>(*stored);
    std::lock_guard lk(slot.mu);
    std::swap(slot.error, replacement);
    co_return base::err(std::move(replacement));
  }

  bool initialized() const { return cell_.initialized(); }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ErrorTakingOnceCell")
        .field_with("cell", [&](base::Formatter& ff) { ff.write(cell_.initialized() ? "set" : "empty"); })
        .finish();
  }

 private:
  struct ErrorSlot {
    explicit ErrorSlot(E e) : error(std::move(e)) {}
    std::mutex mu;
    E error;
  };
  using Stored = std::variant<std::shared_ptr<const T>, std::shared_ptr<ErrorSlot>>;
  klt_tamber_async::once_cell::OnceCell<Stored> cell_;
};

}  // namespace klt_config::profile::cell
