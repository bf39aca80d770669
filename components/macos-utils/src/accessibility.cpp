#include "macos_utils/accessibility.h"

namespace macos_utils::accessibility {

void Error::debug_fmt(base::Formatter& f) const {
  if (kind == Kind::NotFound) {
    f.write("NotFound");
  } else {
    f.debug_tuple("Ax").field(code).finish();
  }
}

}  // namespace macos_utils::accessibility
