#pragma once
// The platform the code runs on, as a value a test can substitute.

#include <string_view>

#include "base/debug.h"

namespace yeb_os_shim {

enum class Os { Mac, Linux, Windows };

std::string_view os_name(Os os);  // "Mac", "Linux", "Windows"
inline void debug_fmt(base::Formatter& f, Os os) { f.write(os_name(os)); }
inline void display_fmt(base::Formatter& f, Os os) { f.write(os_name(os)); }

class Platform {
 public:
  // The platform of this build.
  static Platform real();
  static Platform fake(Os os) { return Platform(os); }
  Os os() const { return os_; }

 private:
  explicit Platform(Os os) : os_(os) {}
  Os os_;
};

}  // namespace yeb_os_shim
