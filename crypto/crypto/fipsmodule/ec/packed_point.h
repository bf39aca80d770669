// The verified point routines take a point as one array, X then Y then Z of N words each; these
// wrappers pack the library's coordinates into that form and back, picking the MULX/ADX routine or its
// base-instruction twin at every call.
#pragma once

#include <klt_lc/mem.h>

#include <cstring>

#include "ec_internal.h"
#include "internal.h"

namespace klt_lc::ec {

template <size_t N>
void pack_point(uint64_t out[3 * N], const uint64_t *x, const uint64_t *y, const uint64_t *z) {
  std::memcpy(out, x, N * sizeof(uint64_t));
  std::memcpy(out + N, y, N * sizeof(uint64_t));
  std::memcpy(out + 2 * N, z, N * sizeof(uint64_t));
}

template <size_t N>
void unpack_point(const uint64_t in[3 * N], uint64_t *x, uint64_t *y, uint64_t *z) {
  std::memcpy(x, in, N * sizeof(uint64_t));
  std::memcpy(y, in + N, N * sizeof(uint64_t));
  std::memcpy(z, in + 2 * N, N * sizeof(uint64_t));
}

using Binary = void (*)(uint64_t *out, const uint64_t *a, const uint64_t *b);
using Unary = void (*)(uint64_t *out, const uint64_t *a);

// A field routine in the form the processor allows: the MULX/ADX one when it has BMI2 and ADX.
template <Binary Mulx, Binary Alt>
void selected_binary(uint64_t *out, const uint64_t *a, const uint64_t *b) {
  if (ec_use_mulx()) {
    Mulx(out, a, b);
  } else {
    Alt(out, a, b);
  }
}

template <Unary Mulx, Unary Alt>
void selected_unary(uint64_t *out, const uint64_t *a) {
  if (ec_use_mulx()) {
    Mulx(out, a);
  } else {
    Alt(out, a);
  }
}

using PackedScalarMul = void (*)(uint64_t *out, const uint64_t *scalar, const uint64_t *point);

// (x3, y3, z3) = 2 (x1, y1, z1); the outputs may be the inputs.
template <size_t N, Unary Mulx, Unary Alt>
void packed_double(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                   const uint64_t *z1) {
  uint64_t in[3 * N], out[3 * N];
  pack_point<N>(in, x1, y1, z1);
  if (ec_use_mulx()) {
    Mulx(out, in);
  } else {
    Alt(out, in);
  }
  unpack_point<N>(out, x3, y3, z3);
}

// r = k p in constant time, as a method's mul slot; the words of r above N are cleared.
template <size_t N, PackedScalarMul Mulx, PackedScalarMul Alt>
void packed_scalar_mul(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k) {
  uint64_t in[3 * N], out[3 * N];
  pack_point<N>(in, p->X.words, p->Y.words, p->Z.words);
  if (ec_use_mulx()) {
    Mulx(out, k->words, in);
  } else {
    Alt(out, k->words, in);
  }
  OPENSSL_memset(r, 0, sizeof(*r));
  unpack_point<N>(out, r->X.words, r->Y.words, r->Z.words);
  OPENSSL_cleanse(out, sizeof(out));
}

}  // namespace klt_lc::ec
