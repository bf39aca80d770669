// Feeds fuzzer-chosen bytes to the Edwards point decoder and to the X25519/Ed25519 key parsers.
// Decoding must agree between the two forms and round-trip exactly; a parsed key must encode to a
// document that parses back to the same key; the two forms of the ladder, the base multiplications
// and the double-scalar multiplication must agree on whatever the input holds.

#include <klt_lc/bytestring.h>
#include <klt_lc/cpu.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>

#include <cstdlib>
#include <cstring>

#include "curve25519/internal.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool mulx_here() {
  uint32_t raw[4];
  CRYPTO_raw_cpu_caps(raw);
  return curve25519_use_mulx(raw);
}

void fixed32(const uint8_t *data, size_t size, size_t offset, uint8_t out[32]) {
  memset(out, 0, 32);
  for (size_t i = 0; i < 32 && offset + i < size; i++) out[i] = data[offset + i];
}

void decode_points(const uint8_t *data, size_t size, bool mulx) {
  uint8_t enc[32];
  fixed32(data, size, 0, enc);
  uint64_t a[8], b[8];
  const uint64_t status = edwards25519_decode_alt(a, enc);
  check(status == 0 || status == 1);
  if (mulx) {
    check(edwards25519_decode(b, enc) == status);
    if (status == 0) check(memcmp(a, b, sizeof(a)) == 0);
  }
  if (status != 0) return;
  uint8_t again[32];
  edwards25519_encode(again, a);
  check(memcmp(again, enc, 32) == 0);
  // The decoded point in the double-scalar multiplication, with scalars from the input.
  uint64_t n[4], m[4], r1[8], r2[8];
  fixed32(data, size, 32, reinterpret_cast<uint8_t *>(n));
  fixed32(data, size, 64, reinterpret_cast<uint8_t *>(m));
  edwards25519_scalarmuldouble_alt(r1, n, a, m);
  if (mulx) {
    edwards25519_scalarmuldouble(r2, n, a, m);
    check(memcmp(r1, r2, sizeof(r1)) == 0);
  }
}

void scalar_routines(const uint8_t *data, size_t size, bool mulx) {
  uint64_t k[4], u[4], r1[8], r2[8];
  fixed32(data, size, 0, reinterpret_cast<uint8_t *>(k));
  fixed32(data, size, 32, reinterpret_cast<uint8_t *>(u));
  if (!mulx) return;
  curve25519_x25519_alt(r1, k, u);
  curve25519_x25519(r2, k, u);
  check(memcmp(r1, r2, 32) == 0);
  curve25519_x25519base_alt(r1, k);
  curve25519_x25519base(r2, k);
  check(memcmp(r1, r2, 32) == 0);
  edwards25519_scalarmulbase_alt(r1, k);
  edwards25519_scalarmulbase(r2, k);
  check(memcmp(r1, r2, 64) == 0);
}

bool same_key(int type, const X25519_RAW_KEY &x1, const X25519_RAW_KEY &x2, const ED25519_RAW_KEY &e1,
              const ED25519_RAW_KEY &e2) {
  if (type == 948) {
    return memcmp(x1.public_key, x2.public_key, 32) == 0 && x1.has_private_key == x2.has_private_key &&
           (!x1.has_private_key || memcmp(x1.private_key, x2.private_key, 32) == 0);
  }
  return memcmp(e1.public_key, e2.public_key, 32) == 0 && e1.has_private_key == e2.has_private_key &&
         (!e1.has_private_key || memcmp(e1.seed, e2.seed, 32) == 0);
}

// The key layer's parsers accept an X25519 or Ed25519 document exactly when the key records' own
// parser does (the layer leaves trailing bytes in its reader, so only whole documents count).
void compare_with_key_layer(const uint8_t *data, size_t size, bool is_private, int ok, int type) {
  CBS cbs;
  CBS_init(&cbs, data, size);
  EVP_PKEY *key = is_private ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs);
  const bool whole = key != nullptr && CBS_len(&cbs) == 0;
  const int layer_type = whole ? EVP_PKEY_id(key) : 0;
  if (layer_type == EVP_PKEY_X25519 || layer_type == EVP_PKEY_ED25519) check(ok == 1 && type == layer_type);
  if (ok) check(layer_type == type);
  EVP_PKEY_free(key);
  ERR_clear_error();
}

void parse_keys(const uint8_t *data, size_t size, bool is_private) {
  int type = 0;
  X25519_RAW_KEY x{};
  ED25519_RAW_KEY ed{};
  const int ok = is_private ? curve25519_parse_private_key(data, size, &type, &x, &ed)
                            : curve25519_parse_public_key(data, size, &type, &x, &ed);
  ERR_clear_error();
  compare_with_key_layer(data, size, is_private, ok, type);
  if (!ok) return;
  check(type == 948 || type == 949);
  for (int doc = 0; doc < (is_private ? 3 : 1); doc++) {
    CBB cbb;
    check(CBB_init(&cbb, 0));
    int written;
    if (!is_private) {
      written = type == 948 ? x25519_raw_pub_encode(&cbb, &x) : ed25519_raw_pub_encode(&cbb, &ed);
    } else if (doc == 0) {
      written = type == 948 ? x25519_raw_priv_encode(&cbb, &x) : ed25519_raw_priv_encode(&cbb, &ed);
    } else if (doc == 1) {
      written = type == 948 ? x25519_raw_priv_encode_v2(&cbb, &x) : ed25519_raw_priv_encode_v2(&cbb, &ed);
    } else {
      written = type == 948 ? x25519_raw_pub_encode(&cbb, &x) : ed25519_raw_pub_encode(&cbb, &ed);
    }
    check(written == 1);
    const bool as_private = is_private && doc < 2;
    int type2 = 0;
    X25519_RAW_KEY x2{};
    ED25519_RAW_KEY ed2{};
    const int ok2 = as_private
                        ? curve25519_parse_private_key(CBB_data(&cbb), CBB_len(&cbb), &type2, &x2, &ed2)
                        : curve25519_parse_public_key(CBB_data(&cbb), CBB_len(&cbb), &type2, &x2, &ed2);
    check(ok2 == 1 && type2 == type);
    if (as_private) {
      check(same_key(type, x, x2, ed, ed2));
    } else {
      check(memcmp(type == 948 ? x.public_key : ed.public_key, type == 948 ? x2.public_key : ed2.public_key,
                   32) == 0);
    }
    CBB_cleanup(&cbb);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool mulx = mulx_here();
  const uint8_t selector = data[0];
  data++, size--;
  switch (selector % 4) {
    case 0:
      decode_points(data, size, mulx);
      break;
    case 1:
      scalar_routines(data, size, mulx);
      break;
    case 2:
      parse_keys(data, size, false);
      break;
    default:
      parse_keys(data, size, true);
      break;
  }
  return 0;
}
