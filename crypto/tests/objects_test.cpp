// Pointer stacks and the object table lookups.

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/obj.h>
#include <klt_lc/stack.h>

#include "test_util.h"

namespace {

TEST(Stack, GrowsBeforeFullAndCopiesShallowly) {
  OPENSSL_STACK *sk = OPENSSL_sk_new_null();
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(sk->num_alloc, 4u);
  int items[5] = {0, 1, 2, 3, 4};
  // Push returns the new element count, so a nonzero result also means success.
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(OPENSSL_sk_push(sk, &items[i]), i + 1);
  EXPECT_EQ(OPENSSL_sk_num(sk), 4u);
  // The fourth push filled the last of the 4 slots and the capacity doubled at once, without
  // waiting for a fifth push.
  EXPECT_EQ(sk->num_alloc, 8u);
  EXPECT_EQ(OPENSSL_sk_value(sk, 3), &items[3]);
  EXPECT_EQ(OPENSSL_sk_value(sk, 4), nullptr);
  EXPECT_EQ(OPENSSL_sk_num(nullptr), 0u);
  EXPECT_EQ(OPENSSL_sk_value(nullptr, 0), nullptr);

  // The copy has its own pointer array but shares the elements, so it must still read items[2]
  // once the original is freed.
  OPENSSL_STACK *dup = OPENSSL_sk_dup(sk);
  ASSERT_NE(dup, nullptr);
  OPENSSL_sk_free(sk);
  EXPECT_EQ(OPENSSL_sk_value(dup, 2), &items[2]);

  // pop_free visits every non-null element once through the caller's free function.
  ASSERT_TRUE(OPENSSL_sk_push(dup, nullptr));
  // Static because only a lambda without captures converts to a plain function pointer, and such a
  // lambda cannot use an automatic local.
  static int freed;
  freed = 0;
  // Adding value + 1 makes items[0], whose value is 0, count as well. The null just pushed would
  // be dereferenced here if it were visited.
  OPENSSL_sk_pop_free_ex(
      dup, [](OPENSSL_sk_free_func f, void *p) { f(p); },
      [](void *p) { freed += *static_cast<int *>(p) + 1; });
  EXPECT_EQ(freed, 1 + 2 + 3 + 4);
  OPENSSL_sk_free(nullptr);
  OPENSSL_sk_pop_free_ex(nullptr, nullptr, nullptr);

  CRYPTO_EX_DATA ad;
  CRYPTO_new_ex_data(&ad);
  EXPECT_EQ(ad.sk, nullptr);
  CRYPTO_free_ex_data(&ad);
}

TEST(Objects, Lookups) {
  const lc_test::Bytes rsa = lc_test::from_hex("2a864886f70d010101");
  CBS cbs;
  CBS_init(&cbs, rsa.data(), rsa.size());
  EXPECT_EQ(OBJ_cbs2nid(&cbs), NID_rsaEncryption);
  // The lookup reads the CBS without consuming it.
  EXPECT_EQ(CBS_len(&cbs), rsa.size());
  // The same OID behind its DER tag 06 and length 09 is not found: lookups take the contents
  // octets alone.
  const lc_test::Bytes with_header = lc_test::from_hex("06092a864886f70d010101");
  CBS_init(&cbs, with_header.data(), with_header.size());
  EXPECT_EQ(OBJ_cbs2nid(&cbs), NID_undef);

  // Matching covers the whole length: the NID_PQDSA bytes are a prefix of the NID_MLDSA87 bytes,
  // yet each has its own number. The last entry is a well-formed OID that the table lacks.
  const struct {
    const char *oid_hex;
    int nid;
  } oids[] = {{"2a8648ce3d030107", NID_X9_62_prime256v1},
              {"2b0e03021a", NID_sha1},
              {"608648016503040201", NID_sha256},
              {"60864801650304020a", NID_sha3_512},
              {"2b656e", NID_X25519},
              {"2b8104000a", NID_secp256k1},
              {"6086480165030404", NID_kem},
              {"6086480165030403", NID_PQDSA},
              {"608648016503040313", NID_MLDSA87},
              {"2b6571", NID_undef}};
  for (const auto &c : oids) {
    const lc_test::Bytes b = lc_test::from_hex(c.oid_hex);
    CBS_init(&cbs, b.data(), b.size());
    EXPECT_EQ(OBJ_cbs2nid(&cbs), c.nid) << c.oid_hex;
    // The number field is 0, so OBJ_obj2nid has to search by the encoded bytes.
    ASN1_OBJECT obj = {nullptr, nullptr, 0, int(b.size()), b.data(), 0};
    EXPECT_EQ(OBJ_obj2nid(&obj), c.nid) << c.oid_hex;
  }

  EXPECT_EQ(OBJ_sn2nid("prime256v1"), NID_X9_62_prime256v1);
  EXPECT_EQ(OBJ_ln2nid("rsassaPss"), NID_rsassaPss);
  EXPECT_EQ(OBJ_sn2nid("rsassapss"), NID_undef);
  EXPECT_EQ(OBJ_sn2nid("RSASSA-PSS"), NID_rsassaPss);
  EXPECT_EQ(OBJ_ln2nid("dsaEncryption"), NID_dsa);
  EXPECT_EQ(OBJ_sn2nid("HKDF"), NID_hkdf);
  EXPECT_EQ(OBJ_sn2nid("MLKEM768"), NID_MLKEM768);
  EXPECT_EQ(OBJ_ln2nid("sha512-224"), NID_sha512_224);
  EXPECT_EQ(OBJ_sn2nid("nonexistent"), NID_undef);

  // An object that already knows its number is not searched for.
  ASN1_OBJECT preset = {nullptr, nullptr, 12345, 0, nullptr, 0};
  EXPECT_EQ(OBJ_obj2nid(&preset), 12345);
  EXPECT_EQ(OBJ_obj2nid(nullptr), NID_undef);
}

}  // namespace
