#pragma once
// The two error types of the typed interface. Neither carries more than a static text: the library's
// error queue is never read, so a failure tells the caller only that it failed, or why a key was
// refused.

#include <cstring>
#include <string_view>

#include "base/debug.h"

namespace klt_lc_typed {

struct Unspecified {
  void debug_fmt(base::Formatter& f) const { f.write("Unspecified"); }
  void display_fmt(base::Formatter& f) const { f.write("Unspecified"); }
  friend bool operator==(Unspecified, Unspecified) { return true; }
};

class KeyRejected {
 public:
  static constexpr KeyRejected invalid_encoding() { return KeyRejected("InvalidEncoding"); }
  static constexpr KeyRejected wrong_algorithm() { return KeyRejected("WrongAlgorithm"); }
  static constexpr KeyRejected too_small() { return KeyRejected("TooSmall"); }
  static constexpr KeyRejected too_large() { return KeyRejected("TooLarge"); }
  static constexpr KeyRejected inconsistent_components() { return KeyRejected("InconsistentComponents"); }
  static constexpr KeyRejected unexpected_error() { return KeyRejected("UnexpectedError"); }
  static constexpr KeyRejected unspecified() { return KeyRejected("Unspecified"); }

  constexpr std::string_view description() const { return reason_; }

  void display_fmt(base::Formatter& f) const { f.write(reason_); }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("KeyRejected").field(description()).finish(); }
  friend bool operator==(const KeyRejected& a, const KeyRejected& b) {
    return std::strcmp(a.reason_, b.reason_) == 0;
  }

 private:
  constexpr explicit KeyRejected(const char* reason) : reason_(reason) {}
  const char* reason_;
};

}  // namespace klt_lc_typed
