// Helpers shared by the X25519 and Ed25519 tests: the two forms of each curve routine and word
// conversions.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "curve25519/internal.h"
#include "test_util.h"

namespace c25519_test {

using lc_test::Bytes;

// Which form a parameterised test runs; the MULX form only where the processor itself has it.
enum class Form { kMulx, kAlt };
inline std::string form_name(const testing::TestParamInfo<Form> &info) {
  return info.param == Form::kMulx ? "mulx" : "alt";
}
inline bool form_runs_here(Form f) {
  return f == Form::kAlt || (CRYPTO_raw_cpu_has(2, 8) && CRYPTO_raw_cpu_has(2, 19));
}
#define C25519_SKIP_UNLESS_FORM_RUNS(f) \
  if (!c25519_test::form_runs_here(f)) GTEST_SKIP() << "processor lacks BMI2/ADX"

struct Words4 {
  uint64_t w[4];
};
inline Words4 words_of(const Bytes &b) {
  Words4 r{};
  memcpy(r.w, b.data(), 32);
  return r;
}
inline Bytes bytes_of_words(const uint64_t *w, size_t n) {
  Bytes b(8 * n);
  memcpy(b.data(), w, 8 * n);
  return b;
}

}  // namespace c25519_test
