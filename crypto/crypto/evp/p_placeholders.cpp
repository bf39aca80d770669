// Records of the key types that are not built yet: type, OID and name are in place so that the
// lists keep their order and parsing such a key fails with "unsupported algorithm"; every hook is
// null. A key type that is built deletes its block here (see internal.h).

#include "internal.h"

// ---- DSA 116 ------------------------------------------------------------------------------------
extern "C" const EVP_PKEY_ASN1_METHOD dsa_asn1_meth = {.type = EVP_PKEY_DSA,
                                                       .oid = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
                                                       .oid_len = 7,
                                                       .name = "DSA",
                                                       .info = "not built"};
extern "C" const EVP_PKEY_METHOD dsa_pkey_meth = {.pkey_id = EVP_PKEY_DSA};
// ---- end DSA ------------------------------------------------------------------------------------

// ---- DH 28 --------------------------------------------------------------------------------------
extern "C" const EVP_PKEY_ASN1_METHOD dh_asn1_meth = {
    .type = EVP_PKEY_DH,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
    .oid_len = 9,
    .name = "DH",
    .info = "not built"};
extern "C" const EVP_PKEY_METHOD dh_pkey_meth = {.pkey_id = EVP_PKEY_DH};
// ---- end DH -------------------------------------------------------------------------------------
