// The signature record and its DER form, SEQUENCE { r INTEGER, s INTEGER }.

#include <klt_lc/ecdsa.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include "../internal.h"

extern "C" {

// Holds an ECDSA signature as two owned big numbers and converts it to and from DER. Bytes go in
// through ECDSA_SIG_from_bytes, which relies on ECDSA_SIG_parse, and come out through
// ECDSA_SIG_to_bytes, which relies on ECDSA_SIG_marshal. A new record already has both numbers
// allocated, and the parser fills them in place.
ECDSA_SIG *ECDSA_SIG_new(void) noexcept {
  auto *sig = static_cast<ECDSA_SIG *>(OPENSSL_zalloc(sizeof(ECDSA_SIG)));
  if (sig == nullptr) return nullptr;
  sig->r = BN_new();
  sig->s = BN_new();
  // The record was zero-filled, so the free function copes with one number present and the other
  // null.
  if (sig->r == nullptr || sig->s == nullptr) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

void ECDSA_SIG_free(ECDSA_SIG *sig) noexcept {
  if (sig == nullptr) return;
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

// The two getters lend pointers that the record still owns; they go stale when it is freed or
// given new values.
const BIGNUM *ECDSA_SIG_get0_r(const ECDSA_SIG *sig) noexcept { return sig->r; }
const BIGNUM *ECDSA_SIG_get0_s(const ECDSA_SIG *sig) noexcept { return sig->s; }

// Takes ownership of both numbers and frees the old ones. If either is null nothing changes, and
// the caller still owns what it passed.
int ECDSA_SIG_set0(ECDSA_SIG *sig, BIGNUM *r, BIGNUM *s) noexcept {
  if (r == nullptr || s == nullptr) return 0;
  BN_free(sig->r);
  BN_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

// Reads one signature and leaves bytes after the SEQUENCE in cbs. The range of r and s against a
// curve order is not checked, since no curve is known here.
ECDSA_SIG *ECDSA_SIG_parse(CBS *cbs) noexcept {
  ECDSA_SIG *sig = ECDSA_SIG_new();
  if (sig == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !BN_parse_asn1_unsigned(&child, sig->r) ||
      !BN_parse_asn1_unsigned(&child, sig->s) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

ECDSA_SIG *ECDSA_SIG_from_bytes(const uint8_t *in, size_t in_len) noexcept {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  ECDSA_SIG *sig = ECDSA_SIG_parse(&cbs);
  // The whole input must be one signature; with trailing bytes sig is already allocated and has to
  // be freed.
  if (sig == nullptr || CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

int ECDSA_SIG_marshal(CBB *cbb, const ECDSA_SIG *sig) noexcept {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, sig->r) ||
      !BN_marshal_asn1(&child, sig->s) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int ECDSA_SIG_to_bytes(uint8_t **out_bytes, size_t *out_len, const ECDSA_SIG *sig) noexcept {
  CBB cbb;
  // Zeroing first makes the cleanup below valid even when CBB_init itself fails. On success the
  // caller owns the buffer in out_bytes.
  CBB_zero(&cbb);
  if (!CBB_init(&cbb, 0) || !ECDSA_SIG_marshal(&cbb, sig) || !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

}  // extern "C"
