// ECDH: the affine x coordinate of k * peer, unhashed.

#include <klt_lc/ecdh.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include "../ec/ec_internal.h"

using namespace klt_lc::ec;

extern "C" int ECDH_compute_shared_secret(uint8_t *out, size_t *out_len, const EC_POINT *peer,
                                          const EC_KEY *key) noexcept {
  if (key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(ECDH, ECDH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  const EC_GROUP *g = key->group;
  if (EC_GROUP_cmp(g, peer->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  // The peer point must be a finite point of the curve with coordinates below p: an invalid point
  // would let the peer learn the scalar modulo small orders.
  EC_KEY *peer_key = EC_KEY_new_method(nullptr);
  if (peer_key == nullptr) return 0;
  int ok = 0;
  EC_JACOBIAN shared;
  if (!EC_KEY_set_group(peer_key, g) || !EC_KEY_set_public_key(peer_key, peer) ||
      !EC_KEY_check_fips(peer_key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
  } else if (!point_mul_scalar(g, &shared, &peer->raw, &key->priv_key->scalar) ||
             !get_x_coordinate_as_bytes(g, out, out_len, *out_len, &shared)) {
    OPENSSL_PUT_ERROR(ECDH, ECDH_R_POINT_ARITHMETIC_FAILURE);
  } else {
    ok = 1;
  }
  OPENSSL_cleanse(&shared, sizeof(shared));
  EC_KEY_free(peer_key);
  return ok;
}
