// The library allocator and small byte and text helpers.
//
// Every block carries its size in a header so that it can be wiped when released. The header is 16
// bytes (the size sits in the 8 bytes just before the caller's address) so that blocks keep the
// system allocator's 16-byte alignment: vector code may use aligned loads on library allocations.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "internal.h"

namespace {

// Wraps malloc and free with a size header and a wipe on release, and adds comparison, ASCII and
// hex helpers and a string formatter that grows its buffer. OPENSSL_malloc writes the header, and
// the other allocating functions go through it, so its failures, real or injected, reach them too.
// OPENSSL_free and OPENSSL_realloc read the header back, so a non-null pointer given to them must
// come from this allocator.
constexpr size_t kHeaderSize = 16;

inline size_t block_size(const void *block) {
  size_t size;
  memcpy(&size, static_cast<const uint8_t *>(block) - sizeof(size_t), sizeof(size));
  return size;
}

// Test seam: when positive, counts down allocations; the one that reaches zero fails.
std::atomic<int> g_fail_countdown{0};

// The compare-exchange gives concurrent allocations one step each; when it fails, it reloads n and
// the loop tries again. Starting from 3, the third call sees 1 and fails, and at 0 injection is
// off.
bool injected_failure() {
  int n = g_fail_countdown.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_fail_countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}

}  // namespace

extern "C" void CRYPTO_fail_malloc_after_for_testing(int allocations) noexcept {
  g_fail_countdown.store(allocations > 0 ? allocations : 0);
}

extern "C" void *OPENSSL_malloc(size_t size) noexcept {
  // The size test keeps size + kHeaderSize from wrapping round to a small number. It comes first,
  // so an oversized request does not use up a countdown step.
  if (size > SIZE_MAX - kHeaderSize || injected_failure()) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  uint8_t *raw = static_cast<uint8_t *>(malloc(size + kHeaderSize));
  if (raw == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  memset(raw, 0, kHeaderSize - sizeof(size_t));
  // A request for 24 bytes allocates 40: 8 zero bytes, the size, then the caller's 24.
  memcpy(raw + kHeaderSize - sizeof(size_t), &size, sizeof(size));
  return raw + kHeaderSize;
}

extern "C" void *OPENSSL_zalloc(size_t size) noexcept {
  void *ret = OPENSSL_malloc(size);
  if (ret != nullptr) OPENSSL_memset(ret, 0, size);
  return ret;
}

extern "C" void *OPENSSL_calloc(size_t count, size_t size) noexcept {
  // Checks by division because the product itself could wrap; the test for size 0 avoids dividing
  // by zero.
  if (size != 0 && count > SIZE_MAX / size) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return nullptr;
  }
  return OPENSSL_zalloc(count * size);
}

extern "C" void OPENSSL_free(void *block) noexcept {
  if (block == nullptr) return;
  const size_t size = block_size(block);
  uint8_t *raw = static_cast<uint8_t *>(block) - kHeaderSize;
  // The wipe covers the header as well, so the size has to be read before it.
  OPENSSL_cleanse(raw, size + kHeaderSize);
  free(raw);
}

extern "C" void *OPENSSL_realloc(void *block, size_t new_size) noexcept {
  if (block == nullptr) return OPENSSL_malloc(new_size);
  const size_t old_size = block_size(block);
  // Moves to a new block even when shrinking, so that OPENSSL_free wipes the old one. If this
  // fails, the old block is untouched and still the caller's.
  void *ret = OPENSSL_malloc(new_size);
  if (ret == nullptr) return nullptr;
  OPENSSL_memcpy(ret, block, old_size < new_size ? old_size : new_size);
  OPENSSL_free(block);
  return ret;
}

extern "C" void *OPENSSL_memdup(const void *data, size_t len) noexcept {
  if (len == 0) return nullptr;
  void *ret = OPENSSL_malloc(len);
  if (ret != nullptr) memcpy(ret, data, len);
  return ret;
}

extern "C" void OPENSSL_cleanse(void *ptr, size_t len) noexcept {
  if (ptr == nullptr || len == 0) return;
  memset(ptr, 0, len);
  // The barrier makes the compiler assume the zeros are read, so the wipe is never elided.
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

// Collects all differences in x instead of stopping at the first, so the loop length does not
// reveal where the inputs differ. A nonzero result means unequal and gives no order.
extern "C" int CRYPTO_memcmp(const void *in_a, const void *in_b, size_t len) noexcept {
  const volatile uint8_t *a = static_cast<const volatile uint8_t *>(in_a);
  const volatile uint8_t *b = static_cast<const volatile uint8_t *>(in_b);
  uint8_t x = 0;
  for (size_t i = 0; i < len; i++) x |= a[i] ^ b[i];
  return x;
}

extern "C" size_t OPENSSL_strnlen(const char *s, size_t max_len) noexcept {
  for (size_t i = 0; i < max_len; i++) {
    if (s[i] == 0) return i;
  }
  return max_len;
}

static int ascii_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

extern "C" int OPENSSL_strncasecmp(const char *a, const char *b, size_t n) noexcept {
  for (size_t i = 0; i < n; i++) {
    // Compared as unsigned bytes, so values from 0x80 up sort after ASCII whether or not char is
    // signed.
    const int ca = ascii_lower(static_cast<uint8_t>(a[i]));
    const int cb = ascii_lower(static_cast<uint8_t>(b[i]));
    if (ca < cb) return -1;
    if (ca > cb) return 1;
    if (ca == 0) return 0;
  }
  return 0;
}

extern "C" int OPENSSL_isdigit(int c) noexcept { return c >= '0' && c <= '9'; }

extern "C" int OPENSSL_isxdigit(int c) noexcept {
  return OPENSSL_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

extern "C" int OPENSSL_fromxdigit(uint8_t *out, int c) noexcept {
  if (OPENSSL_isdigit(c)) {
    *out = uint8_t(c - '0');
    return 1;
  }
  if (c >= 'a' && c <= 'f') {
    *out = uint8_t(c - 'a' + 10);
    return 1;
  }
  if (c >= 'A' && c <= 'F') {
    *out = uint8_t(c - 'A' + 10);
    return 1;
  }
  return 0;
}

extern "C" uint8_t *OPENSSL_hexstr2buf(const char *str, size_t *out_len) noexcept {
  if (str == nullptr || out_len == nullptr) return nullptr;
  // The cap is odd, so a string of 32767 characters or more fails the parity test below instead of
  // being cut short.
  const size_t len = OPENSSL_strnlen(str, 32767);
  if (len % 2 != 0) return nullptr;
  const size_t buf_len = len / 2;
  // An empty string yields a non-null block of length 0, which still has to be freed.
  uint8_t *buf = static_cast<uint8_t *>(OPENSSL_malloc(buf_len));
  if (buf == nullptr) return nullptr;
  for (size_t i = 0; i < buf_len; i++) {
    uint8_t hi, lo;
    if (!OPENSSL_fromxdigit(&hi, str[2 * i]) || !OPENSSL_fromxdigit(&lo, str[2 * i + 1])) {
      OPENSSL_free(buf);
      return nullptr;
    }
    buf[i] = uint8_t(hi << 4 | lo);
  }
  *out_len = buf_len;
  return buf;
}

extern "C" int OPENSSL_vasprintf_internal(char **str, const char *format, va_list args,
                                          int system_malloc) noexcept {
  void *(*allocate)(size_t) = system_malloc ? malloc : OPENSSL_malloc;
  void (*deallocate)(void *) = system_malloc ? free : OPENSSL_free;
  void *(*reallocate)(void *, size_t) = system_malloc ? realloc : OPENSSL_realloc;

  size_t size = 64;
  char *candidate = static_cast<char *>(allocate(size));
  if (candidate != nullptr) {
    // vsnprintf uses up its va_list, so the first try works on a copy and args stays fresh for the
    // second.
    va_list copy;
    va_copy(copy, args);
    const int ret = vsnprintf(candidate, size, format, copy);
    va_end(copy);
    if (ret >= 0) {
      if (size_t(ret) < size) {
        *str = candidate;
        return ret;
      }
      // ret is the full length without the terminator, so a result of 100 leads to a second try
      // with 101 bytes.
      size = size_t(ret) + 1;
      char *grown = static_cast<char *>(reallocate(candidate, size));
      if (grown != nullptr) {
        candidate = grown;
        const int ret2 = vsnprintf(candidate, size, format, args);
        if (ret2 >= 0 && size_t(ret2) < size) {
          *str = candidate;
          return ret2;
        }
      }
    }
    // A failed reallocate leaves the old block valid, so candidate can be released here on each
    // failing path.
    deallocate(candidate);
  }
  *str = nullptr;
  errno = ENOMEM;
  return -1;
}
