// The capability override parser on arbitrary text: clearing only ever clears, a refused request
// leaves the vector as it was, and an accepted one never adds a bit that detection did not find
// (word 0/2 bit 30 excepted).

#include <stdlib.h>
#include <string.h>

#include <string>

#include "cpucap/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 16) return 0;
  uint32_t detected[4];
  memcpy(detected, data, 16);
  const std::string text(reinterpret_cast<const char *>(data + 16), size - 16);

  uint32_t v[4];
  memcpy(v, detected, 16);
  klt_lc::CapConflict conflict;
  const bool ok = klt_lc::apply_cap_env(v, text.c_str(), &conflict);
  for (int pair = 0; pair < 2; pair++) {
    const uint32_t *d = detected + 2 * pair;
    const uint32_t *r = v + 2 * pair;
    if (d[0] == 0 && d[1] == 0) continue;  // an empty pair accepts anything
    if ((r[0] & ~d[0] & ~(1u << 30)) != 0 || (r[1] & ~d[1]) != 0) abort();
  }
  if (!ok && text.find(':') == std::string::npos && memcmp(v, detected, 16) != 0) abort();
  return 0;
}
