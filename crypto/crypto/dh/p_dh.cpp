// Diffie-Hellman as a key type of the key layer: public-key containers and the context operations
// (parameter generation, key generation, derivation).

#include <klt_lc/bytestring.h>
#include <klt_lc/dh.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "../evp/internal.h"
#include "internal.h"

namespace {

// Connects DH to the generic key layer through two method tables at the end: dh_asn1_meth handles
// keys stored in an EVP_PKEY, dh_pkey_meth handles operations run through an EVP_PKEY_CTX. A
// context's DhSettings are created by init, changed through the ctrl functions, and read by
// parameter generation and derivation. The arithmetic is left to the DH functions; the code here
// mainly manages ownership, argument checks and return codes. It also defines the
// progress-callback and number-parsing helpers declared in internal.h.
constexpr int kReasonEncodeError = 105;
constexpr int kReasonKeysNotSet = 117;

// Command numbers by which pkey_dh_ctrl_str hands a parsed setting on to pkey_dh_ctrl.
constexpr int kCtrlPad = EVP_PKEY_ALG_CTRL + 0x13;
constexpr int kCtrlPrimeLen = EVP_PKEY_ALG_CTRL + 0x14;
constexpr int kCtrlGenerator = EVP_PKEY_ALG_CTRL + 0x15;

// Object identifier contents without tag or length, as dh_pub_encode writes them. dh_asn1_meth
// repeats the same bytes, and the two must stay equal.
constexpr uint8_t kDhOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01};

// Per-context options: pad is a flag, 0 by default; prime_len is in bits, at least 256 when set
// through ctrl; generator is at least 2.
struct DhSettings {
  int pad;
  int prime_len;
  int generator;
};

// Yields null for a key that has no DH attached yet, so functions that may meet such a key test
// the result.
DH *key_dh(const EVP_PKEY *key) { return static_cast<DH *>(key->key); }
DhSettings *settings(EVP_PKEY_CTX *ctx) { return static_cast<DhSettings *>(ctx->data); }

// ---- key containers -----------------------------------------------------------------------------

int dh_pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key_bits) {
  if (CBS_len(params) == 0 || CBS_len(key_bits) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  DH *dh = DH_parse_parameters(params);
  if (dh == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  BIGNUM *pub_key = BN_new();
  int flags = 0;
  // A return of 1 with flags set means a bad key. Parsed parameters carry no q, so the check here
  // is the range test.
  if (pub_key == nullptr || !BN_parse_asn1_unsigned(key_bits, pub_key) ||
      !DH_check_pub_key(dh, pub_key, &flags) || flags != 0) {
    BN_free(pub_key);
    DH_free(dh);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  dh->pub_key = pub_key;
  EVP_PKEY_assign_DH(out, dh);
  return 1;
}

// Writes SEQUENCE { SEQUENCE { OID, parameters }, BIT STRING }. The 0 byte that opens the bit
// string is its count of unused bits, and the public value follows as an INTEGER. Each child must
// be finished before its parent is written to again, so the order of the calls is the order of the
// encoding.
int dh_pub_encode(CBB *out, const EVP_PKEY *key) {
  const DH *dh = key_dh(key);
  CBB spki, algorithm, oid, key_bitstring;
  if (dh->pub_key == nullptr || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) || !CBB_add_bytes(&oid, kDhOid, sizeof(kDhOid)) ||
      !DH_marshal_parameters(&algorithm, dh) || !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0) || !BN_marshal_asn1(&key_bitstring, dh->pub_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kReasonEncodeError);
    return 0;
  }
  return 1;
}

// Returns 1 for equal, 0 for different and -2 when either side lacks parameters. Only p and g are
// compared, not q.
int dh_param_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DH *da = key_dh(a), *db = key_dh(b);
  if (da == nullptr || db == nullptr || da->p == nullptr || da->g == nullptr || db->p == nullptr ||
      db->g == nullptr) {
    return -2;
  }
  return BN_cmp(da->p, db->p) == 0 && BN_cmp(da->g, db->g) == 0;
}

int dh_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  // Compares with 1 because -2 would also count as true. This call also rules out null DH pointers
  // before they are dereferenced below.
  if (dh_param_cmp(a, b) != 1) return 0;
  const BIGNUM *ya = key_dh(a)->pub_key, *yb = key_dh(b)->pub_key;
  return ya != nullptr && yb != nullptr && BN_cmp(ya, yb) == 0;
}

int dh_size(const EVP_PKEY *key) { return DH_size(key_dh(key)); }
int dh_bits(const EVP_PKEY *key) { return static_cast<int>(DH_bits(key_dh(key))); }

int dh_param_missing(const EVP_PKEY *key) {
  const DH *dh = key_dh(key);
  return dh == nullptr || dh->p == nullptr || dh->g == nullptr;
}

// Fills the DH already in the target, or makes a new one if there is none. A new one is attached
// only after the copy succeeds, so a failure never leaves an empty DH in the target.
int dh_param_copy(EVP_PKEY *to, const EVP_PKEY *from) {
  if (dh_param_missing(from)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  DH *fresh = nullptr;
  if (to->key == nullptr) {
    fresh = DH_new();
    if (fresh == nullptr) return 0;
  }
  DH *target = fresh != nullptr ? fresh : key_dh(to);
  if (!dh_copy_parameters(target, key_dh(from))) {
    DH_free(fresh);
    return 0;
  }
  if (fresh != nullptr) to->key = fresh;
  return 1;
}

// Drops this key's reference; the DH itself lives on while others hold one.
void dh_free(EVP_PKEY *key) {
  DH_free(key_dh(key));
  key->key = nullptr;
}

// ---- contexts -----------------------------------------------------------------------------------

int pkey_dh_init(EVP_PKEY_CTX *ctx) {
  auto *s = static_cast<DhSettings *>(OPENSSL_zalloc(sizeof(DhSettings)));
  if (s == nullptr) return 0;
  s->prime_len = 2048;
  s->generator = 2;
  ctx->data = s;
  return 1;
}

// The destination gets its own allocation from pkey_dh_init, so each context can free its settings
// independently.
int pkey_dh_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (settings(src) == nullptr || !pkey_dh_init(dst)) return 0;
  // Every setting travels with the copy: a copy that fell back to the default prime length or
  // generator would generate other parameters than the context it was copied from.
  *settings(dst) = *settings(src);
  return 1;
}

void pkey_dh_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_dh_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *out) {
  // Key generation needs the parameters of the context's key.
  if (ctx->key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  DH *dh = DH_new();
  if (dh == nullptr) return 0;
  // From here on out owns dh, so later failures must not free it.
  if (!EVP_PKEY_assign_DH(out, dh)) {
    DH_free(dh);
    return 0;
  }
  // dh is already attached to out, so copying parameters into out fills the same object that
  // DH_generate_key then works on.
  return EVP_PKEY_copy_parameters(out, ctx->key) && DH_generate_key(dh);
}

int pkey_dh_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *out) {
  const DhSettings *s = settings(ctx);
  BN_GENCB *cb;
  // Success with a null cb means no callback was set, and generation then runs without progress
  // reports.
  if (!klt_lc::pkey::new_generate_callback(ctx, &cb)) return 0;
  DH *dh = DH_new();
  int ok = dh != nullptr && DH_generate_parameters_ex(dh, s->prime_len, s->generator, cb);
  // Freed before ok is examined, so both outcomes release it.
  BN_GENCB_free(cb);
  if (!ok) {
    DH_free(dh);
    return 0;
  }
  EVP_PKEY_assign_DH(out, dh);
  return 1;
}

// With a null out, only reports the size needed. Otherwise the buffer must hold the full size of
// p, even without padding, since the secret's length is not known beforehand. With a 2048-bit p,
// 256 bytes are required, though an unpadded result may set *out_len to 255 or less.
int pkey_dh_derive(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len) {
  if (ctx->key == nullptr || ctx->peer_key == nullptr || key_dh(ctx->key) == nullptr ||
      key_dh(ctx->peer_key) == nullptr || key_dh(ctx->peer_key)->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, kReasonKeysNotSet);
    return 0;
  }
  DH *dh = key_dh(ctx->key);
  const BIGNUM *peer = key_dh(ctx->peer_key)->pub_key;
  const size_t size = static_cast<size_t>(DH_size(dh));
  if (out == nullptr) {
    *out_len = size;
    return 1;
  }
  if (*out_len < size) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const int n =
      settings(ctx)->pad != 0 ? DH_compute_key_padded(out, peer, dh) : DH_compute_key(out, peer, dh);
  if (n < 0) return 0;
  *out_len = static_cast<size_t>(n);
  return 1;
}

// Returns -2 for a value out of range and 0 for an unknown command. Prime length has no upper
// limit here; DH_generate_parameters_ex refuses more than 10000 bits.
int pkey_dh_ctrl(EVP_PKEY_CTX *ctx, int cmd, int p1, void *) {
  DhSettings *s = settings(ctx);
  switch (cmd) {
    // Nothing to store: derivation reads the peer from ctx->peer_key.
    case EVP_PKEY_CTRL_PEER_KEY:
      return 1;
    case kCtrlPad:
      s->pad = p1;
      return 1;
    case kCtrlPrimeLen:
      if (p1 < 256) return -2;
      s->prime_len = p1;
      return 1;
    case kCtrlGenerator:
      if (p1 < 2) return -2;
      s->generator = p1;
      return 1;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// Text form of the same settings: "dh_paramgen_prime_len" with "3072" becomes kCtrlPrimeLen with
// p1 = 3072. An unknown name gives -2, a missing or unparsable value 0.
int pkey_dh_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  int optype, cmd;
  if (strcmp(type, "dh_paramgen_prime_len") == 0) {
    optype = EVP_PKEY_OP_PARAMGEN;
    cmd = kCtrlPrimeLen;
  } else if (strcmp(type, "dh_paramgen_generator") == 0) {
    optype = EVP_PKEY_OP_PARAMGEN;
    cmd = kCtrlGenerator;
  } else if (strcmp(type, "dh_pad") == 0) {
    optype = EVP_PKEY_OP_DERIVE;
    cmd = kCtrlPad;
  } else {
    return -2;
  }
  int n;
  if (value == nullptr || !klt_lc::pkey::parse_ctrl_int(value, &n)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DH, optype, cmd, n, nullptr);
}

// Stores the progress first so the callback can read it from the context. Its return value is
// passed back, and 0 stops the generation.
int translate_cb(int event, int n, BN_GENCB *cb) {
  auto *ctx = static_cast<EVP_PKEY_CTX *>(cb->user_data);
  ctx->keygen_info[0] = event;
  ctx->keygen_info[1] = n;
  return ctx->generate_callback(ctx);
}

}  // namespace

bool klt_lc::pkey::new_generate_callback(EVP_PKEY_CTX *ctx, BN_GENCB **out) {
  *out = nullptr;
  if (ctx->generate_callback == nullptr) return true;
  *out = BN_GENCB_new();
  if (*out == nullptr) return false;
  evp_pkey_set_cb_translate(*out, ctx);
  return true;
}

bool klt_lc::pkey::parse_ctrl_int(const char *value, int *out) {
  char *end;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number.
  errno = 0;
  const long v = strtol(value, &end, 10);
  // "12abc" gives 12, while "abc" and "-1" fail. "2147483648" fails the INT_MAX test where long
  // has 64 bits, and through errno where it has 32.
  if (end == value || errno != 0 || v < 0 || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// cb keeps a plain pointer to ctx, so ctx has to outlive it, and its generate_callback must be set
// before cb is used.
extern "C" void evp_pkey_set_cb_translate(BN_GENCB *cb, EVP_PKEY_CTX *ctx) noexcept {
  BN_GENCB_set(cb, translate_cb, ctx);
}

extern "C" const EVP_PKEY_ASN1_METHOD dh_asn1_meth = {
    .type = EVP_PKEY_DH,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
    .oid_len = 9,
    .name = "DH",
    .info = "Diffie-Hellman parameters and public value",
    .pub_decode = dh_pub_decode,
    .pub_encode = dh_pub_encode,
    .pub_cmp = dh_pub_cmp,
    .size = dh_size,
    .bits = dh_bits,
    .missing_parameters = dh_param_missing,
    .copy_parameters = dh_param_copy,
    .cmp_parameters = dh_param_cmp,
    .free = dh_free,
};

// The other context functions expect init to have run, since ctx->data holds the settings they
// use.
extern "C" const EVP_PKEY_METHOD dh_pkey_meth = {
    .pkey_id = EVP_PKEY_DH,
    .init = pkey_dh_init,
    .copy = pkey_dh_copy,
    .cleanup = pkey_dh_cleanup,
    .keygen = pkey_dh_keygen,
    .derive = pkey_dh_derive,
    .paramgen = pkey_dh_paramgen,
    .ctrl = pkey_dh_ctrl,
    .ctrl_str = pkey_dh_ctrl_str,
};
