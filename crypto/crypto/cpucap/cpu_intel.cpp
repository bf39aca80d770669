// Processor capability detection at load time and the OPENSSL_ia32cap override.

#include <cpuid.h>
#include <stdio.h>
#include <stdlib.h>

#include "internal.h"

uint32_t OPENSSL_ia32cap_P[4] = {0, 0, 0, 0};

namespace klt_lc {

namespace {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

uint64_t read_xcr0() noexcept {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return uint64_t(hi) << 32 | lo;
}

}  // namespace

CpuidSnapshot read_cpuid() noexcept {
  CpuidSnapshot s;
  uint32_t eax, ebx, ecx, edx;
  __cpuid(0, eax, ebx, ecx, edx);
  s.max_leaf = eax;
  s.vendor_ebx = ebx;
  s.vendor_edx = edx;
  s.vendor_ecx = ecx;
  if (s.max_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    s.leaf7_ebx = ebx;
    s.leaf7_ecx = ecx;
  }
  __cpuid(1, eax, ebx, ecx, edx);
  s.leaf1_eax = eax;
  s.leaf1_ecx = ecx;
  s.leaf1_edx = edx;
  if (s.leaf1_ecx & (1u << 27)) {
    s.xcr0 = read_xcr0();
  }
  return s;
}

void compute_capabilities(const CpuidSnapshot &s, uint32_t out[4]) noexcept {
  const bool is_intel = s.vendor_ebx == fourcc('G', 'e', 'n', 'u') &&
                        s.vendor_edx == fourcc('i', 'n', 'e', 'I') &&
                        s.vendor_ecx == fourcc('n', 't', 'e', 'l');
  const bool is_amd = s.vendor_ebx == fourcc('A', 'u', 't', 'h') &&
                      s.vendor_edx == fourcc('e', 'n', 't', 'i') &&
                      s.vendor_ecx == fourcc('c', 'A', 'M', 'D');

  uint32_t w2 = 0, w3 = 0;
  if (s.max_leaf >= 7) {
    w2 = s.leaf7_ebx;
    w3 = s.leaf7_ecx;
  }
  uint32_t w0 = s.leaf1_edx;
  uint32_t w1 = s.leaf1_ecx;

  if (is_amd) {
    // RDRAND is unreliable before family 0x18 (base family 0xF plus extended family 9).
    const uint32_t family = (s.leaf1_eax >> 8) & 0xf;
    const uint32_t ext_family = (s.leaf1_eax >> 20) & 0xff;
    if (!(family == 0xf && ext_family >= 9)) {
      w1 &= ~(1u << 30);
    }
  }

  w0 &= 0xafefffff;
  if (is_intel) {
    w0 |= 0x50000000;  // bit 30 marks an Intel processor
    const uint32_t sig = s.leaf1_eax & 0x0fff0ff0;
    if (sig == 0x00050670 || sig == 0x00080650) {
      w1 &= ~(1u << 26);
    }
  } else {
    w0 |= 0x10000000;
  }

  const bool osxsave = (w1 >> 27) & 1;
  if (osxsave && (s.xcr0 & 6) == 6) {
    w1 &= ~(1u << 11);
  } else {
    w1 &= 0xefffe7ff;
    w2 &= 0x3fdeffdf;
  }

  w2 &= ~(1u << 16);  // AVX-512F paths are never chosen by detection
  if (!((w1 >> 26) & 1)) {
    w2 &= ~(1u << 19);
  }

  out[0] = w0;
  out[1] = w1;
  out[2] = w2;
  out[3] = w3;
}

namespace {

// Reads an unsigned number the way the override documents it: leading white space, then digits of
// the base up to the first other character. Saturates instead of wrapping on overflow.
bool read_number(const char *p, int base, uint64_t *out) noexcept {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
    p++;
  }
  bool any = false;
  uint64_t v = 0;
  for (;; p++) {
    uint8_t d;
    if (base == 16) {
      if (!OPENSSL_fromxdigit(&d, *p)) break;
    } else {
      if (!OPENSSL_isdigit(*p)) break;
      d = uint8_t(*p - '0');
    }
    any = true;
    if (v > (UINT64_MAX - d) / uint64_t(base)) {
      v = UINT64_MAX;
    } else {
      v = v * uint64_t(base) + d;
    }
  }
  *out = v;
  return any;
}

}  // namespace

bool apply_cap_override(uint32_t pair[2], const char *in, CapConflict *conflict) noexcept {
  bool clear = false, set = false;
  if (in[0] == '~') {
    clear = true;
    in++;
  } else if (in[0] == '|') {
    set = true;
    in++;
  }
  uint64_t v;
  const bool ok = (in[0] == '0' && in[1] == 'x') ? read_number(in + 2, 16, &v) : read_number(in, 10, &v);
  if (!ok) {
    return true;
  }
  const uint32_t lo = uint32_t(v), hi = uint32_t(v >> 32);
  if (clear) {
    pair[0] &= ~lo;
    pair[1] &= ~hi;
    return true;
  }
  if (pair[0] != 0 || pair[1] != 0) {
    const bool missing = ((lo & ~(1u << 30)) & ~pair[0]) != 0 || (hi & ~pair[1]) != 0;
    if (missing) {
      if (conflict != nullptr) {
        *conflict = CapConflict{pair[0], pair[1], lo, hi};
      }
      return false;
    }
  }
  if (set) {
    pair[0] |= lo;
    pair[1] |= hi;
  } else {
    pair[0] = lo;
    pair[1] = hi;
  }
  return true;
}

bool apply_cap_env(uint32_t cap[4], const char *text, CapConflict *conflict) noexcept {
  if (!apply_cap_override(cap, text, conflict)) {
    return false;
  }
  const char *colon = strchr(text, ':');
  if (colon != nullptr) {
    return apply_cap_override(cap + 2, colon + 1, conflict);
  }
  return true;
}

}  // namespace klt_lc

using klt_lc::CapConflict;

[[noreturn]] static void cap_conflict_abort(const CapConflict &c) noexcept {
  fprintf(stderr,
          "Fatal Error: HW capability found: 0x%02X 0x%02X, but HW capability requested: 0x%02X "
          "0x%02X.\n",
          c.found_lo, c.found_hi, c.requested_lo, c.requested_hi);
  abort();
}

extern "C" void handle_cpu_env(uint32_t *out, const char *in) noexcept {
  CapConflict c;
  if (!klt_lc::apply_cap_override(out, in, &c)) {
    cap_conflict_abort(c);
  }
}

extern "C" void OPENSSL_cpuid_setup(void) noexcept {
  uint32_t cap[4];
  klt_lc::compute_capabilities(klt_lc::read_cpuid(), cap);
  memcpy(OPENSSL_ia32cap_P, cap, sizeof(cap));

  // Read straight from the process environment: the crypto library links nothing of base, so the
  // program's environment seam is out of its reach; this capability override is read once, at set-up.
  const char *env = getenv("OPENSSL_ia32cap");
  if (env == nullptr) {
    return;
  }
  CapConflict c;
  if (!klt_lc::apply_cap_env(OPENSSL_ia32cap_P, env, &c)) {
    cap_conflict_abort(c);
  }
}

extern "C" void CRYPTO_raw_cpu_caps(uint32_t out[4]) noexcept {
  klt_lc::compute_capabilities(klt_lc::read_cpuid(), out);
}

extern "C" void CRYPTO_library_init(void) noexcept {}

extern "C" int FIPS_mode(void) noexcept { return 0; }

struct engine_st {
  const void *rsa_method;
  const void *ec_method;
};

extern "C" const void *ENGINE_get_RSA(const ENGINE *engine) noexcept {
  return engine == nullptr ? nullptr : engine->rsa_method;
}

extern "C" const void *ENGINE_get_EC(const ENGINE *engine) noexcept {
  return engine == nullptr ? nullptr : engine->ec_method;
}

// Load-time start-up, kept in the translation unit that defines the vector so the linker can never
// drop it while anything reads the vector. Detection runs before any other initialiser of ours.
__attribute__((constructor(101))) static void do_library_init() { OPENSSL_cpuid_setup(); }

extern "C" void rand_thread_local_state_clear_all(void) noexcept;
extern "C" void tree_jitter_free_global_drbg(void) noexcept;

// Exit handlers run in reverse: the global seed generator is released first, then every thread's
// generator is wiped.
__attribute__((constructor(102))) static void register_exit_handlers() {
  atexit(rand_thread_local_state_clear_all);
  atexit(tree_jitter_free_global_drbg);
}
