// Vector backend of the ML-KEM arithmetic (not built yet: the portable routines serve every
// processor).

#include "../../../kem.h"

namespace klt_lc::mlkem {

const Backend *backend_avx2(const uint32_t cap[4]) {
  (void)cap;
  return nullptr;
}

}  // namespace klt_lc::mlkem
