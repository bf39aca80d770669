// The five built-in curve groups, field-element and scalar helpers, and the point object.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/rand.h>

#include <cstring>

#include "ec_internal.h"

using namespace klt_lc::ec;

namespace {

// Builds five static curve groups from hex constants and supplies the field, scalar and point
// helpers that work on them. An accessor runs init_group once through CRYPTO_once, and later calls
// return the same shared record. Helpers take the group first and read its widths and moduli from
// it; multiplication, inversion and byte conversion go through its method table, since the
// representation of field elements differs by curve. The C point functions check that groups
// match, convert between BIGNUMs and field elements, and leave the arithmetic to the helpers.
struct CurveDef {
  int nid;
  const char *name;
  uint8_t oid[9];
  uint8_t oid_len;
  bool montgomery;  // field elements held as x * R mod p
  bool a_is_minus3;
  const char *p, *n, *b, *gx, *gy;
  // Held as a function to call, so the method table is fetched when the group is first built, not
  // when this constant is.
  const EC_METHOD *(*method)();
};

const CurveDef kP224 = {NID_secp224r1,
                        "NIST P-224",
                        {0x2b, 0x81, 0x04, 0x00, 0x21},
                        5,
                        false,
                        true,
                        "ffffffffffffffffffffffffffffffff000000000000000000000001",
                        "ffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d",
                        "b4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4",
                        "b70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21",
                        "bd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34",
                        nistp224_method};
const CurveDef kP256 = {NID_X9_62_prime256v1,
                        "NIST P-256",
                        {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07},
                        8,
                        true,
                        true,
                        "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
                        "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
                        "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
                        "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
                        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
                        nistz256_method};
const CurveDef kP384 = {
    NID_secp384r1,
    "NIST P-384",
    {0x2b, 0x81, 0x04, 0x00, 0x22},
    5,
    true,
    true,
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
    "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973",
    "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef",
    "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
    "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f",
    nistp384_method};
// A 521-bit prime takes 65 full bytes and one more bit, hence the leading 01 and 66 bytes per
// coordinate, which is exactly EC_MAX_BYTES.
const CurveDef kP521 = {
    NID_secp521r1,
    "NIST P-521",
    {0x2b, 0x81, 0x04, 0x00, 0x23},
    5,
    false,
    true,
    "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffff",
    "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d0"
    "3bb5c9b8899c47aebb6fb71e91386409",
    "0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf07"
    "3573df883d2c34f1ef451fd46b503f00",
    "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de"
    "3348b3c1856a429bf97e7e31c2e5bd66",
    "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761"
    "353c7086a272c24088be94769fd16650",
    nistp521_method};
// The one curve here whose a is not -3. The record has no field for a, so init_group takes a
// cleared a_is_minus3 to mean a = 0.
const CurveDef kSecp256k1 = {NID_secp256k1,
                             "secp256k1",
                             {0x2b, 0x81, 0x04, 0x00, 0x0a},
                             5,
                             true,
                             false,
                             "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
                             "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
                             "0000000000000000000000000000000000000000000000000000000000000007",
                             "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
                             "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
                             mont_method};

// Reads a curve constant into the group's representation.
void constant_to_felem(const EC_GROUP *g, bool montgomery, EC_FELEM *out, const BIGNUM *v) {
  // Clears the full array first, because only field_words(g) words are filled below and narrower
  // curves leave the upper ones unused.
  OPENSSL_memset(out, 0, sizeof(*out));
  LC_ASSERT(bn_copy_words(out->words, field_words(g), v));
  // Needs g->field to be set up already. The flag must agree with the curve's method, or its
  // multiplications would read the constants in the wrong representation.
  if (montgomery) bn_to_montgomery_small(out->words, out->words, field_words(g), &g->field);
}

BIGNUM *hex_number(const char *hex) {
  BIGNUM *bn = nullptr;
  // Starting from a null pointer makes BN_hex2bn allocate the number, which the caller must free.
  // The parse runs inside LC_ASSERT, so that macro has to evaluate its argument in every build.
  LC_ASSERT(BN_hex2bn(&bn, hex) > 0);
  return bn;
}

// Fills a group once. The constants are parsed from their standard hex forms; the records are never
// freed.
void init_group(EC_GROUP *g, const CurveDef &d) {
  BN_CTX *ctx = BN_CTX_new();
  LC_ASSERT(ctx != nullptr);
  BIGNUM *p = hex_number(d.p), *n = hex_number(d.n), *b = hex_number(d.b), *gx = hex_number(d.gx),
         *gy = hex_number(d.gy);
  BN_init(&g->field.RR);
  BN_init(&g->field.N);
  BN_init(&g->order.RR);
  BN_init(&g->order.N);
  // Both Montgomery contexts come before anything else that reads a width or modulus: field_words,
  // constant_to_felem and the felem helpers all depend on g->field.
  LC_ASSERT(BN_MONT_CTX_set(&g->field, p, ctx) && BN_MONT_CTX_set(&g->order, n, ctx));
  // Field elements and scalars have equal word counts on these curves; get_x_coordinate_as_scalar
  // relies on that when it reduces an x coordinate modulo n.
  LC_ASSERT(g->field.N.width == g->order.N.width);
  g->meth = d.method();
  g->curve_name = d.nid;
  g->display_name = d.name;
  OPENSSL_memcpy(g->oid, d.oid, d.oid_len);
  g->oid_len = d.oid_len;
  // The back pointer makes the generator a complete EC_POINT, so functions that compare a point's
  // group accept it like one from EC_POINT_new.
  g->generator.group = g;
  constant_to_felem(g, d.montgomery, &g->generator.raw.X, gx);
  constant_to_felem(g, d.montgomery, &g->generator.raw.Y, gy);
  // Z is one in the group's own representation, R mod p for Montgomery curves. felem_one returns
  // this very field, so it must be set before a is derived below.
  constant_to_felem(g, d.montgomery, &g->generator.raw.Z, BN_value_one());
  constant_to_felem(g, d.montgomery, &g->b, b);
  if (d.a_is_minus3) {
    // a = -3 = 0 - 1 - 1 - 1.
    const EC_FELEM *one = felem_one(g);
    // Goes through p - 1 and p - 2 to p - 3. Working from felem_one gives the right result in
    // either representation, with no separate constant per curve.
    felem_neg(g, &g->a, one);
    felem_sub(g, &g->a, &g->a, one);
    felem_sub(g, &g->a, &g->a, one);
    g->a_is_minus3 = 1;
  } else {
    // Zero has the same words in plain and Montgomery form, so no conversion is needed.
    OPENSSL_memset(&g->a, 0, sizeof(g->a));
    g->a_is_minus3 = 0;
  }
  g->has_order = 1;
  // Holds for all five constants above: each p is larger than its n, so an x coordinate can be n
  // or more.
  g->field_exceeds_order = 1;
  g->owned_copy = 0;
  BN_free(p);
  BN_free(n);
  BN_free(b);
  BN_free(gx);
  BN_free(gy);
  BN_CTX_free(ctx);
}

EC_GROUP g_p224, g_p256, g_p384, g_p521, g_secp256k1;
// One flag per curve, so asking for one group does not pay for building the others.
CRYPTO_once_t g_p224_once = CRYPTO_ONCE_INIT, g_p256_once = CRYPTO_ONCE_INIT, g_p384_once = CRYPTO_ONCE_INIT,
              g_p521_once = CRYPTO_ONCE_INIT, g_secp256k1_once = CRYPTO_ONCE_INIT;

// CRYPTO_once takes a function without arguments, so each curve needs its own wrapper to bind the
// record to its constants.
void EC_group_p224_init() { init_group(&g_p224, kP224); }
void EC_group_p256_init() { init_group(&g_p256, kP256); }
void EC_group_p384_init() { init_group(&g_p384, kP384); }
void EC_group_p521_init() { init_group(&g_p521, kP521); }
void EC_group_secp256k1_init() { init_group(&g_secp256k1, kSecp256k1); }

}  // namespace

// ---- groups --------------------------------------------------------------------------------------

extern "C" {

const EC_GROUP *EC_group_p224(void) noexcept {
  // Concurrent first callers wait here until the record is complete; reading g_p224 without
  // passing through this call could show a half-filled group.
  CRYPTO_once(&g_p224_once, EC_group_p224_init);
  return &g_p224;
}
const EC_GROUP *EC_group_p256(void) noexcept {
  CRYPTO_once(&g_p256_once, EC_group_p256_init);
  return &g_p256;
}
const EC_GROUP *EC_group_p384(void) noexcept {
  CRYPTO_once(&g_p384_once, EC_group_p384_init);
  return &g_p384;
}
const EC_GROUP *EC_group_p521(void) noexcept {
  CRYPTO_once(&g_p521_once, EC_group_p521_init);
  return &g_p521;
}
const EC_GROUP *EC_group_secp256k1(void) noexcept {
  CRYPTO_once(&g_secp256k1_once, EC_group_secp256k1_init);
  return &g_secp256k1;
}

// Hands out the shared static record with const cast away to fit the signature. Callers must not
// write through it, since other users of the curve see the same object. An unknown nid queues an
// error and gives null.
EC_GROUP *EC_GROUP_new_by_curve_name(int nid) noexcept {
  const EC_GROUP *g;
  switch (nid) {
    case NID_secp224r1:
      g = EC_group_p224();
      break;
    case NID_X9_62_prime256v1:
      g = EC_group_p256();
      break;
    case NID_secp384r1:
      g = EC_group_p384();
      break;
    case NID_secp521r1:
      g = EC_group_p521();
      break;
    case NID_secp256k1:
      g = EC_group_secp256k1();
      break;
    default:
      OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
      return nullptr;
  }
  return const_cast<EC_GROUP *>(g);
}

void EC_GROUP_free(EC_GROUP *group) noexcept {
  // Every group is one of the static records: nothing to release. No operation makes heap copies.
  (void)group;
}

// Returns the same pointer, not a copy, which is why EC_GROUP_free has nothing to release and why
// groups can be compared by address first.
EC_GROUP *EC_GROUP_dup(const EC_GROUP *group) noexcept { return const_cast<EC_GROUP *>(group); }

// Returns 0 for equal and 1 for different, like a comparison and not like a predicate. Two
// distinct records match by curve name, but a name of 0 identifies no curve, so such groups equal
// only themselves.
int EC_GROUP_cmp(const EC_GROUP *a, const EC_GROUP *b, BN_CTX *) noexcept {
  if (a == b) return 0;
  if (a == nullptr || b == nullptr || a->curve_name != b->curve_name) return 1;
  return a->curve_name == 0 ? 1 : 0;
}

const BIGNUM *EC_GROUP_get0_order(const EC_GROUP *group) noexcept {
  // A missing order is a programming error here, while EC_GROUP_get0_generator answers the same
  // condition with null. Both return pointers into the group, which the caller must not free.
  LC_ASSERT(group->has_order);
  return &group->order.N;
}

const EC_POINT *EC_GROUP_get0_generator(const EC_GROUP *group) noexcept {
  return group->has_order ? &group->generator : nullptr;
}

int EC_GROUP_order_bits(const EC_GROUP *group) noexcept {
  return static_cast<int>(BN_num_bits(&group->order.N));
}

// Each output is optional. The coefficients are stored in the group's representation, so they pass
// through felem_to_bytes to become ordinary integers; for a = -3 the caller receives p - 3. On
// failure, outputs handled earlier may already be written.
int EC_GROUP_get_curve_GFp(const EC_GROUP *group, BIGNUM *out_p, BIGNUM *out_a, BIGNUM *out_b,
                           BN_CTX *) noexcept {
  if (out_p != nullptr && out_p != &group->field.N && BN_copy(out_p, &group->field.N) == nullptr) return 0;
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  if (out_a != nullptr) {
    group->meth->felem_to_bytes(group, bytes, &len, &group->a);
    if (BN_bin2bn(bytes, len, out_a) == nullptr) return 0;
  }
  if (out_b != nullptr) {
    group->meth->felem_to_bytes(group, bytes, &len, &group->b);
    if (BN_bin2bn(bytes, len, out_b) == nullptr) return 0;
  }
  return 1;
}

int EC_GROUP_get_curve_name(const EC_GROUP *group) noexcept { return group->curve_name; }

}  // extern "C"

// ---- field and scalar helpers --------------------------------------------------------------------

namespace klt_lc::ec {

size_t field_bytes(const EC_GROUP *g) { return BN_num_bytes(&g->field.N); }

// Multiplicative one in the group's representation, not necessarily the integer 1. The pointer
// refers to the generator's Z and lives as long as the group.
const EC_FELEM *felem_one(const EC_GROUP *g) { return &g->generator.raw.Z; }

// With both inputs below p the sum is below 2p, so one conditional subtraction suffices; the carry
// stands for the bit above the top word. For p = 13, 9 + 7 = 16 becomes 3.
void felem_add(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  const size_t w = field_words(g);
  BN_ULONG tmp[EC_MAX_WORDS];
  const BN_ULONG carry = bn_add_words(r->words, a->words, b->words, w);
  bn_reduce_once_in_place(r->words, carry, g->field.N.d, tmp, w);
}

void felem_sub(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  const size_t w = field_words(g);
  BN_ULONG tmp[EC_MAX_WORDS];
  // A borrow of 1 turns into an all-ones mask, no borrow into 0. The sum with p is computed either
  // way and chosen by mask, so timing does not show which input was larger. For p = 13, 3 - 5
  // wraps to -2, and adding 13 gives 11.
  const BN_ULONG mask = 0 - bn_sub_words(r->words, a->words, b->words, w);
  bn_add_words(tmp, r->words, g->field.N.d, w);
  bn_select_words(r->words, mask, tmp, r->words, w);
}

void felem_neg(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a) {
  const size_t w = field_words(g);
  // Taken before r is written, so r may be the same element as a.
  const BN_ULONG nonzero = felem_non_zero_mask(g, a);
  BN_ULONG borrow = bn_sub_words(r->words, g->field.N.d, a->words, w);
  bn_declassify(&borrow, sizeof(borrow));
  // Holds for any reduced input, as a < p cannot borrow from p. The borrow is declassified first
  // because the assertion branches on it.
  LC_ASSERT(borrow == 0);
  // For a = 0 the subtraction leaves p, which is not a reduced value; the mask turns it back into
  // 0.
  for (size_t i = 0; i < w; i++) r->words[i] &= nonzero;
}

// All ones when a is nonzero, otherwise 0. It ORs the words together without an early exit. The
// input must be fully reduced, since p itself would count as nonzero.
BN_ULONG felem_non_zero_mask(const EC_GROUP *g, const EC_FELEM *a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < field_words(g); i++) acc |= a->words[i];
  return ~constant_time_is_zero_w(acc);
}

// Takes a where the mask is all ones and b where it is 0; other masks would mix the two.
void felem_select(const EC_GROUP *g, EC_FELEM *r, BN_ULONG mask, const EC_FELEM *a, const EC_FELEM *b) {
  bn_select_words(r->words, mask, a->words, b->words, field_words(g));
}

int bignum_to_felem(const EC_GROUP *g, EC_FELEM *out, const BIGNUM *in) {
  uint8_t bytes[EC_MAX_BYTES];
  const size_t len = field_bytes(g);
  LC_ASSERT(len <= sizeof(bytes));
  // Accepts only 0 to p - 1. Larger values are refused, not reduced, so two different integers
  // cannot name the same coordinate. The value then goes through padded big-endian bytes, the form
  // felem_from_bytes reads in either representation.
  if (BN_is_negative(in) ||
      bn_cmp_words_consttime(in->d, size_t(in->width), g->field.N.d, field_words(g)) >= 0 ||
      !BN_bn2bin_padded(bytes, len, in)) {
    OPENSSL_PUT_ERROR(EC, EC_R_COORDINATES_OUT_OF_RANGE);
    return 0;
  }
  return g->meth->felem_from_bytes(g, out, bytes, len);
}

void scalar_add(const EC_GROUP *g, EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b) {
  const size_t w = order_words(g);
  BN_ULONG tmp[EC_MAX_WORDS];
  const BN_ULONG carry = bn_add_words(r->words, a->words, b->words, w);
  bn_reduce_once_in_place(r->words, carry, g->order.N.d, tmp, w);
  // The scratch words derive from scalars that may be secret, so they are wiped; felem_add does
  // not do this.
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

// Computes a * b * R^-1 mod n. Two Montgomery inputs give a Montgomery product, while one
// Montgomery and one plain input give a plain product without a further conversion.
void scalar_mul_montgomery(const EC_GROUP *g, EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b) {
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, order_words(g), &g->order);
}

void scalar_to_montgomery(const EC_GROUP *g, EC_SCALAR *r, const EC_SCALAR *a) {
  bn_to_montgomery_small(r->words, a->words, order_words(g), &g->order);
}

void scalar_from_montgomery(const EC_GROUP *g, EC_SCALAR *r, const EC_SCALAR *a) {
  const size_t w = order_words(g);
  // The reduction works in place on a double-width buffer and destroys it. Copying into zeroed
  // space keeps a intact and lets r and a be the same scalar.
  BN_ULONG tmp[2 * EC_MAX_WORDS] = {};
  OPENSSL_memcpy(tmp, a->words, w * sizeof(BN_ULONG));
  LC_ASSERT(bn_from_montgomery_in_place(r->words, w, tmp, 2 * w, &g->order));
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

// Accepts 0 to n - 1, so a caller that needs a nonzero scalar must test for zero itself. After a
// range failure out can still hold the unreduced value and must not be used.
int bignum_to_scalar(const EC_GROUP *g, EC_SCALAR *out, const BIGNUM *in) {
  const size_t w = order_words(g);
  if (!bn_copy_words(out->words, w, in) || bn_cmp_words_consttime(out->words, w, g->order.N.d, w) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_SCALAR);
    return 0;
  }
  return 1;
}

// Returns plain 1 or 0, not a word mask like felem_non_zero_mask, so it cannot be used to select
// words.
BN_ULONG scalar_is_zero_vartime(const EC_GROUP *g, const EC_SCALAR *a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < order_words(g); i++) acc |= a->words[i];
  return acc == 0;
}

int random_nonzero_scalar(const EC_GROUP *g, EC_SCALAR *out, const uint8_t additional_data[32]) {
  OPENSSL_memset(out, 0, sizeof(*out));
  // The lower bound 1 excludes zero and the upper bound n is exclusive, so no later reduction is
  // needed. Clearing out first leaves the words above the order's width at zero.
  return bn_rand_range_words(out->words, 1, g->order.N.d, order_words(g), additional_data);
}

void simple_scalar_inv0_montgomery(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in) {
  const size_t w = order_words(g);
  LC_ASSERT(w <= EC_MAX_WORDS);
  // Fermat: in^(n-2); n is odd and above 2, so the subtraction only borrows through word 0's 2.
  BN_ULONG e[EC_MAX_WORDS];
  OPENSSL_memcpy(e, g->order.N.d, w * sizeof(BN_ULONG));
  BN_ULONG borrow = e[0] < 2;
  e[0] -= 2;
  // Carries the borrow upward and stops at the first word that was not zero. For an order ending
  // in the words 1 and 0, word 0 wraps, word 1 wraps too, and word 2 drops by one.
  for (size_t i = 1; i < w && borrow; i++) borrow = e[i]-- == 0;
  bn_mod_exp_mont_small(out->words, in->words, w, e, w, &g->order);
}

int simple_scalar_to_montgomery_inv_vartime(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in) {
  // Zero has no inverse: the function returns 0, queues no error and leaves out untouched.
  if (scalar_is_zero_vartime(g, in)) return 0;
  // Taking the plain value as a Montgomery one gives in^-1 * R^2; one reduction leaves in^-1 * R.
  EC_SCALAR t;
  g->meth->scalar_inv0_montgomery(g, &t, in);
  scalar_from_montgomery(g, out, &t);
  return 1;
}

// ---- points --------------------------------------------------------------------------------------

int points_equal(const EC_GROUP *g, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  const EC_METHOD *m = g->meth;
  EC_FELEM zb2, za2, t1, t2, zb3, za3;
  m->felem_sqr(g, &zb2, &b->Z);
  m->felem_mul(g, &t1, &a->X, &zb2);
  m->felem_sqr(g, &za2, &a->Z);
  m->felem_mul(g, &t2, &b->X, &za2);
  felem_sub(g, &t1, &t1, &t2);
  const BN_ULONG x_equal = ~felem_non_zero_mask(g, &t1);
  m->felem_mul(g, &zb3, &zb2, &b->Z);
  m->felem_mul(g, &t1, &a->Y, &zb3);
  m->felem_mul(g, &za3, &za2, &a->Z);
  m->felem_mul(g, &t2, &b->Y, &za3);
  felem_sub(g, &t1, &t1, &t2);
  const BN_ULONG y_equal = ~felem_non_zero_mask(g, &t1);
  const BN_ULONG a_inf = is_infinity_mask(g, a), b_inf = is_infinity_mask(g, b);
  // The infinity masks are needed because Z = 0 clears cross products: an all-zero point would
  // otherwise match any other. Two points at infinity are equal whatever their X and Y.
  const BN_ULONG equal = (x_equal & y_equal & ~a_inf & ~b_inf) | (a_inf & b_inf);
  return static_cast<int>(equal & 1);
}

int is_on_curve(const EC_GROUP *g, const EC_JACOBIAN *p) {
  // Y^2 = X^3 + a X Z^4 + b Z^6.
  const EC_METHOD *m = g->meth;
  EC_FELEM rh, t, z4, z6;
  m->felem_sqr(g, &rh, &p->X);
  m->felem_sqr(g, &t, &p->Z);
  m->felem_sqr(g, &z4, &t);
  m->felem_mul(g, &z6, &z4, &t);
  // For a = -3 the term 3Z^4 is built from two additions and subtracted, which saves a field
  // multiplication.
  if (g->a_is_minus3) {
    felem_add(g, &t, &z4, &z4);
    felem_add(g, &t, &t, &z4);
    felem_sub(g, &rh, &rh, &t);
  } else {
    m->felem_mul(g, &t, &g->a, &z4);
    felem_add(g, &rh, &rh, &t);
  }
  // Multiplying X^2 + aZ^4 by X gives the first two terms at once.
  m->felem_mul(g, &rh, &rh, &p->X);
  m->felem_mul(g, &t, &g->b, &z6);
  felem_add(g, &rh, &rh, &t);
  m->felem_sqr(g, &t, &p->Y);
  felem_sub(g, &t, &t, &rh);
  // Infinity counts as on the curve, so multiplications that end there pass the checks in
  // point_mul_scalar and point_mul_scalar_base.
  const BN_ULONG ok = ~felem_non_zero_mask(g, &t) | is_infinity_mask(g, p);
  return static_cast<int>(ok & 1);
}

int point_set_affine_coordinates(const EC_GROUP *g, EC_AFFINE *out, const EC_FELEM *x, const EC_FELEM *y) {
  const EC_METHOD *m = g->meth;
  EC_FELEM lhs, rhs;
  m->felem_sqr(g, &lhs, y);
  m->felem_sqr(g, &rhs, x);
  felem_add(g, &rhs, &rhs, &g->a);
  m->felem_mul(g, &rhs, &rhs, x);
  felem_add(g, &rhs, &rhs, &g->b);
  // Comparing raw words works only because field elements are kept fully reduced, giving each
  // value a single form. Just the words in use are compared; those above the curve's width may be
  // unset.
  if (CRYPTO_memcmp(&lhs, &rhs, field_words(g) * sizeof(BN_ULONG)) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    // On failure the output becomes the generator, so a caller that ignores the result still holds
    // a point on the curve and not the rejected input.
    if (g->has_order) {
      out->X = g->generator.raw.X;
      out->Y = g->generator.raw.Y;
    }
    return 0;
  }
  out->X = *x;
  out->Y = *y;
  return 1;
}

void set_to_safe_point(const EC_GROUP *g, EC_JACOBIAN *out) {
  if (g->has_order) {
    *out = g->generator.raw;
  } else {
    // Without an order there is no generator to use; all zeros has Z = 0, the point at infinity.
    OPENSSL_memset(out, 0, sizeof(*out));
  }
}

void affine_to_jacobian(const EC_GROUP *g, EC_JACOBIAN *out, const EC_AFFINE *p) {
  out->X = p->X;
  out->Y = p->Y;
  out->Z = *felem_one(g);
}

int point_mul_scalar_base(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *k) {
  if (k == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  g->meth->mul_base(g, r, k);
  // A fault in the arithmetic must not leave a point off the curve.
  int on_curve = is_on_curve(g, r);
  // The result was computed from a possibly secret scalar, so it is marked public before the
  // branch below depends on it.
  bn_declassify(&on_curve, sizeof(on_curve));
  if (!on_curve) {
    OPENSSL_PUT_ERROR(EC, EC_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Either method slot may serve: mul_public when present, otherwise the batch form with a single
// point. Only the batch path can report failure. Both run in variable time, so the scalars must be
// public.
int point_mul_public(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                     const EC_SCALAR *p_scalar) {
  if (g->meth->mul_public != nullptr) {
    g->meth->mul_public(g, r, g_scalar, p, p_scalar);
    return 1;
  }
  return g->meth->mul_public_batch(g, r, g_scalar, p, p_scalar, 1);
}

int point_mul_scalar(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k) {
  g->meth->mul(g, r, p, k);
  int on_curve = is_on_curve(g, r);
  bn_declassify(&on_curve, sizeof(on_curve));
  if (!on_curve) {
    OPENSSL_PUT_ERROR(EC, EC_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Writes big-endian x at the full field length, leading zeros included: 32 bytes for P-256, 66 for
// P-521. Infinity has no affine x and fails. A null y tells the method that only x is wanted.
int get_x_coordinate_as_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len, size_t max_out,
                              const EC_JACOBIAN *p) {
  const size_t len = field_bytes(g);
  LC_ASSERT(len <= EC_MAX_BYTES);
  if (max_out < len) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  EC_FELEM x;
  if (!g->meth->point_get_affine_coordinates(g, p, &x, nullptr)) return 0;
  g->meth->felem_to_bytes(g, out, out_len, &x);
  *out_len = len;
  return 1;
}

int get_x_coordinate_as_scalar(const EC_GROUP *g, EC_SCALAR *out, const EC_JACOBIAN *p) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  if (!get_x_coordinate_as_bytes(g, bytes, &len, sizeof(bytes), p)) return 0;
  // p < 2n on every curve: one conditional subtraction gives x mod n.
  const size_t w = order_words(g);
  BN_ULONG words[EC_MAX_WORDS + 1] = {};
  LC_ASSERT(len <= (w + 1) * sizeof(BN_ULONG));
  bn_big_endian_to_words(words, w + 1, bytes, len);
  // The extra top word serves as the carry that the reduction expects. In small numbers, with n =
  // 13 and x = 15, the result is 2.
  bn_reduce_once(out->words, words, words[w], g->order.N.d, w);
  return 1;
}

int simple_cmp_x_coordinate(const EC_GROUP *g, const EC_JACOBIAN *p, const EC_SCALAR *r) {
  // Infinity is a plain mismatch here; testing it first keeps the conversion below from treating
  // it as an error.
  if (is_infinity_mask(g, p)) return 0;
  EC_SCALAR x;
  if (!get_x_coordinate_as_scalar(g, &x, p)) return 0;
  // r must be a plain, reduced scalar, as x is. memcmp may stop early, which suits public values
  // only.
  return memcmp(x.words, r->words, order_words(g) * sizeof(BN_ULONG)) == 0;
}

}  // namespace klt_lc::ec

// ---- the point object ----------------------------------------------------------------------------

extern "C" {

EC_POINT *EC_POINT_new(const EC_GROUP *group) noexcept {
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  // Zeroed memory gives Z = 0, so a new point starts as the point at infinity.
  auto *p = static_cast<EC_POINT *>(OPENSSL_zalloc(sizeof(EC_POINT)));
  if (p == nullptr) return nullptr;
  p->group = EC_GROUP_dup(group);
  return p;
}

void EC_POINT_free(EC_POINT *point) noexcept {
  if (point == nullptr) return;
  EC_GROUP_free(point->group);
  OPENSSL_free(point);
}

EC_POINT *EC_POINT_dup(const EC_POINT *src, const EC_GROUP *group) noexcept {
  if (src == nullptr) return nullptr;
  EC_POINT *p = EC_POINT_new(group);
  if (p == nullptr) return nullptr;
  // The copy is allocated before the groups are compared, so a mismatch has to free it. A null
  // group has already failed in EC_POINT_new.
  if (EC_GROUP_cmp(group, src->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    EC_POINT_free(p);
    return nullptr;
  }
  p->raw = src->raw;
  return p;
}

// Returns 0 for equal, 1 for different and -1 for mismatched groups, so a simple nonzero test
// cannot tell a difference from an error.
int EC_POINT_cmp(const EC_GROUP *group, const EC_POINT *a, const EC_POINT *b, BN_CTX *) noexcept {
  if (EC_GROUP_cmp(group, a->group, nullptr) != 0 || EC_GROUP_cmp(group, b->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return -1;
  }
  return points_equal(group, &a->raw, &b->raw) ? 0 : 1;
}

int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP *group, const EC_POINT *point, BIGNUM *x, BIGNUM *y,
                                        BN_CTX *) noexcept {
  if (group->meth->point_get_affine_coordinates == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_OPERATION_NOT_SUPPORTED);
    return 0;
  }
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  EC_FELEM fx, fy;
  // A null x or y is passed on as null, which skips that coordinate. The point at infinity fails
  // here, before either output is touched.
  if (!group->meth->point_get_affine_coordinates(group, &point->raw, x != nullptr ? &fx : nullptr,
                                                 y != nullptr ? &fy : nullptr)) {
    return 0;
  }
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  if (x != nullptr) {
    group->meth->felem_to_bytes(group, bytes, &len, &fx);
    if (BN_bin2bn(bytes, len, x) == nullptr) return 0;
  }
  if (y != nullptr) {
    group->meth->felem_to_bytes(group, bytes, &len, &fy);
    if (BN_bin2bn(bytes, len, y) == nullptr) return 0;
  }
  return 1;
}

int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP *group, EC_POINT *point, const BIGNUM *x,
                                        const BIGNUM *y, BN_CTX *) noexcept {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (x == nullptr || y == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EC_FELEM fx, fy;
  EC_AFFINE affine;
  // Range checks come before the curve equation, and the first failure ends the chain. Any of
  // these failures overwrites the point with the generator, whereas a group mismatch or null
  // coordinate above leaves its old value.
  if (!bignum_to_felem(group, &fx, x) || !bignum_to_felem(group, &fy, y) ||
      !point_set_affine_coordinates(group, &affine, &fx, &fy)) {
    set_to_safe_point(group, &point->raw);
    return 0;
  }
  affine_to_jacobian(group, &point->raw, &affine);
  return 1;
}

}  // extern "C"
