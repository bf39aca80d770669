#pragma once
// One-line rendering of an error with its whole source chain and the outer error's Debug form:
// "outer: cause: root cause (<Debug of outer>)".

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/debug.h"
#include "base/error.h"

namespace klt_tamber_types::error::display {

// Writes the display text of `e` and of every source, joined by ": ".
void write_err(base::Formatter& f, const base::Error& e);

class DisplayErrorContext {
 public:
  // Borrows the error for the moment of formatting.
  explicit DisplayErrorContext(const base::Error& e) : e_(&e) {}
  explicit DisplayErrorContext(base::BoxError e) : owned_(e.shared()), e_(owned_.get()) {}
  template <class E>
  requires(std::is_base_of_v<base::Error, E> &&
           !std::is_lvalue_reference_v<E>) explicit DisplayErrorContext(E&& e)
      : owned_(std::make_shared<const E>(std::move(e))), e_(owned_.get()) {}

  void display_fmt(base::Formatter& f) const;
  std::string display() const;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("DisplayErrorContext").field(*e_).finish(); }

 private:
  std::shared_ptr<const base::Error> owned_;
  const base::Error* e_;
};

}  // namespace klt_tamber_types::error::display

namespace klt_tamber_types::error {
using display::DisplayErrorContext;
}
