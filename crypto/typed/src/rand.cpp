// Random bytes.
#include "klt_lc_typed/rand.h"

#include <klt_lc/rand.h>

#include "base/fatal.h"

namespace klt_lc_typed::rand {

// Fills a buffer with random bytes, leaves an empty one alone and treats generator failure as
// fatal.
void fill(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), out.size()) != 1) base::fatal("random generator failed");
}

}  // namespace klt_lc_typed::rand
