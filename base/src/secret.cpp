#include "base/secret.h"

#include <cstring>

namespace base {

void secure_wipe(void* p, size_t n) noexcept {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  // Keep the stores: the compiler must assume the asm reads the memory.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace base
