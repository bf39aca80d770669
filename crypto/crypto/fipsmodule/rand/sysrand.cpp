// Operating-system entropy, RDRAND, and the uniqueness-event query.

#include <immintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "internal.h"

// getentropy accepts at most 256 bytes per call, hence the chunks: 600 bytes are fetched as 256,
// 256 and 88. A request of 0 makes no call.
extern "C" void CRYPTO_sysrand(uint8_t *out, size_t requested) noexcept {
  while (requested > 0) {
    const size_t todo = requested < 256 ? requested : 256;
    if (getentropy(out, todo) != 0) {
      fprintf(stderr, "getentropy failed.\n");
      abort();
    }
    out += todo;
    requested -= todo;
  }
}

extern "C" int rdrand_word_ok(uint64_t word) noexcept { return word != 0 && word != UINT64_MAX; }

// The target attribute enables the intrinsic for this function alone, so the caller must know that
// the CPU has RDRAND. A tail shorter than 8 bytes is not written, and after a failure buf may be
// partly filled.
extern "C" __attribute__((target("rdrnd"))) int CRYPTO_rdrand_multiple8(uint8_t *buf, size_t len) noexcept {
  for (size_t i = 0; i + 8 <= len; i += 8) {
    unsigned long long v;
    if (!_rdrand64_step(&v) || !rdrand_word_ok(v)) return 0;
    CRYPTO_store_u64_le(buf + i, v);
  }
  return 1;
}

// Accepts only a non-zero multiple of 8, so no tail is left unwritten. Each of the ten attempts
// refills the buffer from its start.
extern "C" int rdrand_multiple8(uint8_t *buf, size_t len) noexcept {
  if (len == 0 || len % 8 != 0) return 0;
  for (int attempt = 0; attempt < 10; attempt++) {
    if (CRYPTO_rdrand_multiple8(buf, len)) return 1;
  }
  return 0;
}

// ---- uniqueness events --------------------------------------------------------------------------

namespace {
CRYPTO_once_t g_ube_once = CRYPTO_ONCE_INIT;
bool g_ube_detection_available = false;

// The fork generation is the constant 0, so the && stops there and detection stays unavailable.
void ube_state_initialize() {
  uint32_t snapsafe;
  // Without fork detection (generation 0) nothing can be told, whatever the snapshot detector says.
  g_ube_detection_available = CRYPTO_get_fork_generation() != 0 && CRYPTO_get_snapsafe_generation(&snapsafe);
}
}  // namespace

extern "C" uint64_t CRYPTO_get_fork_generation(void) noexcept { return 0; }

extern "C" int CRYPTO_get_snapsafe_generation(uint32_t *snapsafe_generation_number) noexcept {
  *snapsafe_generation_number = 0;
  return 1;
}

extern "C" int CRYPTO_get_snapsafe_supported(void) noexcept { return 0; }

// On failure the output is left untouched, so callers must check the result before reading it.
extern "C" int CRYPTO_get_ube_generation_number(uint64_t *current_generation_number) noexcept {
  if (current_generation_number == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CRYPTO_once(&g_ube_once, ube_state_initialize);
  if (!g_ube_detection_available) return 0;
  *current_generation_number = CRYPTO_get_fork_generation();
  return 1;
}
