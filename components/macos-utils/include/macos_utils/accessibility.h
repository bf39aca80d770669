#pragma once
// The typed layer over the accessibility world: the error a failed read reports to callers that
// log it ("element not found", "accessibility error <code>").

#include <cstdint>
#include <string>

#include "base/debug.h"
#include "linux_ax/ax_world.h"

namespace macos_utils::accessibility {

struct Error {
  enum class Kind : uint8_t { NotFound, Ax };
  Kind kind = Kind::Ax;
  int32_t code = 0;

  static Error from_code(int32_t c) { return Error{Kind::Ax, c}; }
  std::string display() const {
    return kind == Kind::NotFound ? "element not found" : "accessibility error " + std::to_string(code);
  }
  void debug_fmt(base::Formatter& f) const;
  bool operator==(const Error&) const = default;
};

}  // namespace macos_utils::accessibility
