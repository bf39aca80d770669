// Number readers: DER INTEGER, hexadecimal, decimal and prefixed text. Whatever parses must convert
// back to the same value.

#include <klt_lc/bn.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/mem.h>
#include <string.h>

#include <string>

// Runs two round trips on the same bytes, trapping on any mismatch and skipping rejected input.
// DER is marshalled again and compared byte for byte; text goes through three readers, then out to
// hex and back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CBS cbs;
  CBS_init(&cbs, data, size);
  BIGNUM *bn = BN_new();
  if (BN_parse_asn1_unsigned(&cbs, bn)) {
    CBB cbb;
    uint8_t *der;
    size_t der_len;
    if (!CBB_init(&cbb, 0) || !BN_marshal_asn1(&cbb, bn) || !CBB_finish(&cbb, &der, &der_len))
      __builtin_trap();
    // Bytes after the INTEGER are allowed, so the length must equal what the reader consumed: 10
    // bytes in with 7 left means 3 re-encoded.
    if (der_len != size - CBS_len(&cbs) || memcmp(der, data, der_len) != 0) __builtin_trap();
    OPENSSL_free(der);
  }
  BN_free(bn);
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (int (*reader)(BIGNUM **, const char *) : {&BN_hex2bn, &BN_dec2bn, &BN_asc2bn}) {
    BIGNUM *out = nullptr;
    if (reader(&out, text.c_str()) && out != nullptr) {
      char *hex = BN_bn2hex(out);
      BIGNUM *back = nullptr;
      if (hex == nullptr || !BN_hex2bn(&back, hex) || BN_cmp(back, out) != 0) __builtin_trap();
      BN_free(back);
      OPENSSL_free(hex);
    }
    BN_free(out);
  }
  return 0;
}
