#pragma once
// The error base shared by every library: a display text, a Debug form and an optional cause.
// Library errors derive from Error (usually wrapping a std::variant of small structs); BoxError
// holds any of them behind one cheap, copyable handle; Report adds context on top, as the
// application does when it wraps a cause.

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/debug.h"
#include "base/result.h"

namespace base {

class Error {
 public:
  virtual ~Error() = default;
  // The text users and peers see.
  virtual std::string display() const = 0;
  // The Debug form; by default the display text as a tuple-like `Error("...")`.
  virtual void debug_fmt(Formatter& f) const;
  // The wrapped cause, or null.
  virtual const Error* source() const { return nullptr; }

  void display_fmt(Formatter& f) const { f.write(display()); }
  std::string debug() const { return base::debug(*this); }
};

// Every display text of the chain, outermost first, joined by ": ".
std::string display_chain(const Error& e);

// A shared, immutable handle to any error.
class BoxError {
 public:
  BoxError() = default;
  template <class E>
  requires std::is_base_of_v<Error, std::remove_cvref_t<E>> BoxError(E&& e)
      : e_(std::make_shared<const std::remove_cvref_t<E>>(std::forward<E>(e))) {}
  explicit BoxError(std::shared_ptr<const Error> e) : e_(std::move(e)) {}

  explicit operator bool() const { return e_ != nullptr; }
  const Error& operator*() const { return *e_; }
  const Error* operator->() const { return e_.get(); }
  const Error* get() const { return e_.get(); }
  const std::shared_ptr<const Error>& shared() const { return e_; }

  std::string display() const { return e_ ? e_->display() : std::string(); }
  void display_fmt(Formatter& f) const {
    if (e_) e_->display_fmt(f);
  }
  void debug_fmt(Formatter& f) const {
    if (e_) {
      e_->debug_fmt(f);
    } else {
      f.write("None");
    }
  }
  const Error* source() const { return e_ ? e_->source() : nullptr; }

  // The held error as type E, or null.
  template <class E>
  const E* downcast() const {
    return dynamic_cast<const E*>(e_.get());
  }
  template <class E>
  bool is() const {
    return downcast<E>() != nullptr;
  }

 private:
  std::shared_ptr<const Error> e_;
};

// A plain message with an optional cause.
class StringError : public Error {
 public:
  explicit StringError(std::string message, BoxError source = {})
      : message_(std::move(message)), source_(std::move(source)) {}
  std::string display() const override { return message_; }
  void debug_fmt(Formatter& f) const override;
  const Error* source() const override { return source_.get(); }
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  BoxError source_;
};

// An error report with context lines over a cause: display is the context, the cause follows in the
// chain. The Debug form lists the context, then "Caused by:" and the chain.
class Report : public Error {
 public:
  Report(std::string context, BoxError cause) : context_(std::move(context)), cause_(std::move(cause)) {}
  explicit Report(BoxError cause) : cause_(std::move(cause)) {}
  std::string display() const override;
  void debug_fmt(Formatter& f) const override;
  const Error* source() const override;
  const BoxError& cause() const { return cause_; }

 private:
  std::string context_;
  BoxError cause_;
};

// Wraps a cause with a context text.
Report context(BoxError cause, std::string context);

// A Result whose error is any error.
template <class T>
using AnyResult = Result<T, BoxError>;

}  // namespace base
