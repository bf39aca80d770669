/*
 * Prints a TypeId as 32 zero-padded hex digits, with the high half first.
 */
#include "base/type_id.h"

#include <cstdio>

namespace base {

void TypeId::debug_fmt(Formatter& f) const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "TypeId(%016llx%016llx)", static_cast<unsigned long long>(hi),
                static_cast<unsigned long long>(lo));
  f.write(buf);
}

}  // namespace base
