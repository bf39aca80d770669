// ML-KEM test helpers: the two paths of the polynomial layer (the AVX2 one only where the capability
// vector has AVX2), a guard that clears the vector's AVX2 bit for the portable path and restores it,
// and the AVX2 coefficient order written out independently of the library.
#pragma once

#include <klt_lc/cpu.h>
#include <string.h>

#include <string>
#include <vector>

#include "fipsmodule/ml_kem/mlkem/poly.h"

namespace mlkem_test {

enum class Path { portable, avx2 };

inline bool avx2_available() { return (OPENSSL_ia32cap_P[2] >> 5) & 1; }

inline std::vector<Path> paths() {
  std::vector<Path> out = {Path::portable};
  if (avx2_available()) out.push_back(Path::avx2);
  return out;
}

inline std::string path_name_of(Path p) { return p == Path::avx2 ? "avx2" : "portable"; }

// The portable path clears the AVX2 bit while it lives; the AVX2 path leaves the vector alone.
class UsePath : public klt_lc::mlkem::MlkemPortableScope {
 public:
  explicit UsePath(Path p) : MlkemPortableScope(p == Path::portable) {}
};

// Standard index held at position p of the AVX2 order: p = 128h + 16a + b holds 128h + 8b + a.
inline int avx2_source(int p) { return 128 * (p / 128) + 8 * (p % 16) + (p % 128) / 16; }

// An NTT-domain polynomial in standard order, rearranged into the order the path keeps.
inline klt_lc::mlkem::mlk_poly in_order(const klt_lc::mlkem::mlk_poly &std_order, Path path) {
  if (path == Path::portable) return std_order;
  klt_lc::mlkem::mlk_poly out;
  for (int p = 0; p < 256; p++) out.coeffs[p] = std_order.coeffs[avx2_source(p)];
  return out;
}
inline klt_lc::mlkem::mlk_poly to_standard(const klt_lc::mlkem::mlk_poly &avx2_order) {
  klt_lc::mlkem::mlk_poly out;
  for (int p = 0; p < 256; p++) out.coeffs[avx2_source(p)] = avx2_order.coeffs[p];
  return out;
}

// 0 for the first member of its NTT-domain pair, 1 for the second.
inline int pair_member(int position, Path path) {
  return (path == Path::avx2 ? avx2_source(position) : position) % 2;
}

}  // namespace mlkem_test
