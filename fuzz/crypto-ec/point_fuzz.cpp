// Point decoding on every curve: the first byte picks the curve, the rest is a SEC 1 encoding. A
// decoded point must lie on the curve and survive re-encoding in all three forms; a refused one must
// be left at infinity (untouched) or at the generator, never with the input's coordinates.

#include <klt_lc/ec.h>
#include <klt_lc/err.h>
#include <stdint.h>
#include <stdlib.h>

#include <initializer_list>

#include "fipsmodule/ec/ec_internal.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const EC_GROUP *(*const groups[])() = {EC_group_p224, EC_group_p256, EC_group_p384, EC_group_p521,
                                         EC_group_secp256k1};
  const EC_GROUP *g = groups[data[0] % 5]();
  EC_POINT *p = EC_POINT_new(g);
  if (EC_POINT_oct2point(g, p, data + 1, size - 1, nullptr)) {
    check(klt_lc::ec::is_on_curve(g, &p->raw));
    for (point_conversion_form_t form :
         {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED, POINT_CONVERSION_HYBRID}) {
      uint8_t buf[1 + 2 * EC_MAX_BYTES];
      const size_t len = EC_POINT_point2oct(g, p, form, buf, sizeof(buf), nullptr);
      check(len > 0);
      EC_POINT *q = EC_POINT_new(g);
      check(EC_POINT_oct2point(g, q, buf, len, nullptr) && EC_POINT_cmp(g, p, q, nullptr) == 0);
      EC_POINT_free(q);
    }
  } else {
    check(klt_lc::ec::is_infinity_mask(g, &p->raw) ||
          EC_POINT_cmp(g, p, EC_GROUP_get0_generator(g), nullptr) == 0);
  }
  EC_POINT_free(p);
  ERR_clear_error();
  return 0;
}
