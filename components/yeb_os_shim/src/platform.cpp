/*
 * Picks the platform at compile time, so one binary reports one system, and gives each system the
 * name it is printed with.
 */
#include "yeb_os_shim/platform.h"

namespace yeb_os_shim {

std::string_view os_name(Os os) {
  switch (os) {
    case Os::Mac:
      return "Mac";
    case Os::Linux:
      return "Linux";
    case Os::Windows:
      return "Windows";
  }
  return "Linux";
}

Platform Platform::real() {
#if defined(__APPLE__)
  return Platform(Os::Mac);
#elif defined(_WIN32)
  return Platform(Os::Windows);
#else
  return Platform(Os::Linux);
#endif
}

}  // namespace yeb_os_shim
