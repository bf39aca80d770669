// SEC 1 point encodings: infinity (00), compressed (02/03), uncompressed (04) and hybrid (06/07).

#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>

#include "ec_internal.h"

using namespace klt_lc::ec;

namespace klt_lc::ec {

// The length depends only on the form and the field size: with 32-byte coordinates it is 33 for
// compressed and 65 for uncompressed or hybrid. Zero means an unknown form, with an error queued.
// Infinity has no case here, so callers must deal with it first.
size_t point_byte_len(const EC_GROUP *g, point_conversion_form_t form) {
  const size_t len = field_bytes(g);
  switch (form) {
    case POINT_CONVERSION_COMPRESSED:
      return 1 + len;
    case POINT_CONVERSION_UNCOMPRESSED:
    case POINT_CONVERSION_HYBRID:
      return 1 + 2 * len;
  }
  OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FORM);
  return 0;
}

// Returns the bytes written, or 0 on failure. Both checks come before the first write, so a
// rejected form or a short buffer leaves buf untouched.
size_t point_to_bytes(const EC_GROUP *g, const EC_AFFINE *p, point_conversion_form_t form, uint8_t *buf,
                      size_t max_out) {
  const size_t out_len = point_byte_len(g, form);
  if (out_len == 0) return 0;
  if (max_out < out_len) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  size_t len;
  g->meth->felem_to_bytes(g, buf + 1, &len, &p->X);
  LC_ASSERT(len == field_bytes(g));
  if (form == POINT_CONVERSION_UNCOMPRESSED) {
    g->meth->felem_to_bytes(g, buf + 1 + len, &len, &p->Y);
    LC_ASSERT(len == field_bytes(g));
    buf[0] = form;
  } else {
    // Y goes to scratch space because a compressed buffer has no room for it; only its parity ends
    // up in the output.
    uint8_t y[EC_MAX_BYTES];
    g->meth->felem_to_bytes(g, y, &len, &p->Y);
    LC_ASSERT(len == field_bytes(g));
    // The encoding is big-endian, so the last byte holds the parity of y. An odd y turns tag 2
    // into 3 and tag 6 into 7.
    buf[0] = static_cast<uint8_t>(form + (y[len - 1] & 1));
    if (form == POINT_CONVERSION_HYBRID) OPENSSL_memcpy(buf + 1 + len, y, len);
  }
  return out_len;
}

}  // namespace klt_lc::ec

namespace {

// Reads x and y (forms 4 and 6 share the layout) and checks the curve equation.
int affine_from_bytes(const EC_GROUP *g, EC_AFFINE *out, const uint8_t *in) {
  // There is no length parameter: the caller must already have checked that 2 * len bytes are
  // readable at in.
  const size_t len = field_bytes(g);
  EC_FELEM x, y;
  return g->meth->felem_from_bytes(g, &x, in, len) && g->meth->felem_from_bytes(g, &y, in + len, len) &&
         point_set_affine_coordinates(g, out, &x, &y);
}

int point_from_uncompressed(const EC_GROUP *g, EC_AFFINE *out, const uint8_t *in, size_t len) {
  // The length is compared first, so in[0] is not read from an empty input.
  if (len != 1 + 2 * field_bytes(g) || in[0] != POINT_CONVERSION_UNCOMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  return affine_from_bytes(g, out, in + 1);
}

}  // namespace

extern "C" {

size_t EC_POINT_point2oct(const EC_GROUP *group, const EC_POINT *point, point_conversion_form_t form,
                          uint8_t *buf, size_t len, BN_CTX *) noexcept {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  // Infinity has no affine coordinates, so it is handled before the conversion below. It takes one
  // zero byte whatever form was asked for.
  if (is_infinity_mask(group, &point->raw)) {
    if (buf == nullptr) return 1;
    if (len == 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
      return 0;
    }
    buf[0] = 0;
    return 1;
  }
  // A null buffer asks for the size only, which is answered without converting the point to
  // affine.
  if (buf == nullptr) return point_byte_len(group, form);
  EC_AFFINE affine;
  if (!group->meth->point_get_affine_coordinates(group, &point->raw, &affine.X, &affine.Y)) return 0;
  return point_to_bytes(group, &affine, form, buf, len);
}

int EC_POINT_point2cbb(CBB *out, const EC_GROUP *group, const EC_POINT *point, point_conversion_form_t form,
                       BN_CTX *) noexcept {
  // The first call measures and the second writes into the reserved space; both must agree on the
  // length for success.
  const size_t len = EC_POINT_point2oct(group, point, form, nullptr, 0, nullptr);
  uint8_t *p;
  if (len == 0 || !CBB_add_space(out, &p, len)) return 0;
  return EC_POINT_point2oct(group, point, form, p, len, nullptr) == len;
}

int EC_POINT_oct2point(const EC_GROUP *group, EC_POINT *point, const uint8_t *buf, size_t len,
                       BN_CTX *ctx) noexcept {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (len == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const size_t flen = field_bytes(group);
  if (buf[0] == 0) {
    if (len != 1) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
      return 0;
    }
    // A Z of zero represents infinity in Jacobian coordinates, so clearing everything is enough.
    OPENSSL_memset(&point->raw, 0, sizeof(point->raw));
    return 1;
  }
  // Dropping the low bit folds 2/3 and 6/7 together, but also maps 5 to 4 and 1 to 0. Tag 5 is
  // then refused by the exact tag test in point_from_uncompressed, and tag 1 matches no form
  // below.
  const int form = buf[0] & ~1;
  EC_AFFINE affine;
  if (form == POINT_CONVERSION_HYBRID) {
    // A hybrid tag repeats the parity of y, so it must match the last byte of the encoding. The
    // length test has to come first for that byte to belong to y.
    if (len != 1 + 2 * flen || (buf[0] & 1) != (buf[len - 1] & 1)) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
      set_to_safe_point(group, &point->raw);
      return 0;
    }
    if (!affine_from_bytes(group, &affine, buf + 1)) {
      set_to_safe_point(group, &point->raw);
      return 0;
    }
    affine_to_jacobian(group, &point->raw, &affine);
    return 1;
  }
  if (form == POINT_CONVERSION_UNCOMPRESSED) {
    if (!point_from_uncompressed(group, &affine, buf, len)) {
      set_to_safe_point(group, &point->raw);
      return 0;
    }
    affine_to_jacobian(group, &point->raw, &affine);
    return 1;
  }
  if (form != POINT_CONVERSION_COMPRESSED || len != 1 + flen) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  BN_CTX *new_ctx = nullptr;
  if (ctx == nullptr) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == nullptr) return 0;
  }
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *x = BN_CTX_get(ctx);
  if (x != nullptr && BN_bin2bn(buf + 1, flen, x) != nullptr) {
    // Requiring x < p keeps encodings unique: x + p would otherwise name the same field element.
    if (bn_cmp_words_consttime(x->d, size_t(x->width), group->field.N.d, field_words(group)) >= 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    } else {
      ok = EC_POINT_set_compressed_coordinates_GFp(group, point, x, buf[0] & 1, ctx);
    }
  }
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ok;
}

int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP *group, EC_POINT *point, const BIGNUM *x,
                                            int y_bit, BN_CTX *ctx) noexcept {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  const BIGNUM *p = &group->field.N;
  if (BN_is_negative(x) || BN_cmp(x, p) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    return 0;
  }
  // Cleared so that a failed square root can be told apart from other failures below. Callers rely
  // on this clearing of the thread's queue.
  ERR_clear_error();
  BN_CTX *new_ctx = nullptr;
  if (ctx == nullptr) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == nullptr) return 0;
  }
  int ret = 0;
  // Any non-zero value counts as 1, so the comparisons with BN_is_odd work.
  y_bit = y_bit != 0;
  BN_CTX_start(ctx);
  BIGNUM *t1 = BN_CTX_get(ctx), *t2 = BN_CTX_get(ctx), *a = BN_CTX_get(ctx), *b = BN_CTX_get(ctx),
         *y = BN_CTX_get(ctx);
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  // Once BN_CTX_get fails, later calls on that context fail too, so testing the last result covers
  // all five.
  if (y == nullptr) goto done;
  group->meth->felem_to_bytes(group, bytes, &len, &group->a);
  if (BN_bin2bn(bytes, len, a) == nullptr) goto done;
  group->meth->felem_to_bytes(group, bytes, &len, &group->b);
  if (BN_bin2bn(bytes, len, b) == nullptr) goto done;
  // t1 = x^3 + a x + b.
  if (!BN_mod_sqr(t2, x, p, ctx) || !BN_mod_mul(t1, t2, x, p, ctx)) goto done;
  // With a = -3 the term a x is subtracted as x + x + x, which saves a multiplication.
  if (group->a_is_minus3) {
    if (!bn_mod_add_consttime(t2, x, x, p, ctx) || !bn_mod_add_consttime(t2, t2, x, p, ctx) ||
        !bn_mod_sub_consttime(t1, t1, t2, p, ctx)) {
      goto done;
    }
  } else {
    if (!BN_mod_mul(t2, a, x, p, ctx) || !bn_mod_add_consttime(t1, t1, t2, p, ctx)) goto done;
  }
  if (!bn_mod_add_consttime(t1, t1, b, p, ctx)) goto done;
  if (BN_mod_sqrt(y, t1, p, ctx) == nullptr) {
    // A non-square means no curve point has this x, which is bad input; other failures are
    // reported as BN library errors.
    const uint32_t err = ERR_peek_last_error();
    if (ERR_GET_LIB(err) == ERR_LIB_BN && ERR_GET_REASON(err) == BN_R_NOT_A_SQUARE) {
      ERR_clear_error();
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    } else {
      OPENSSL_PUT_ERROR(EC, EC_R_BN_LIB);
    }
    goto done;
  }
  if (y_bit != BN_is_odd(y)) {
    // Zero is its own negative, so no root with the requested odd parity exists; p - 0 would give
    // p, which is not reduced.
    if (BN_is_zero(y)) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSION_BIT);
      goto done;
    }
    // The other root is p - y. As p is odd, the parity flips: for p = 23, y = 7 becomes 16.
    if (!BN_usub(y, p, y)) goto done;
  }
  if (y_bit != BN_is_odd(y)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INTERNAL_ERROR);
    goto done;
  }
  // The point is first modified by this call, so earlier failures leave its old value in place.
  ret = EC_POINT_set_affine_coordinates_GFp(group, point, x, y, ctx);
done:
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

}  // extern "C"
