// Keys, the key method list and the SubjectPublicKeyInfo / PKCS#8 parsers.

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/evp.h>
#include <klt_lc/nid.h>

#include <string>

#include "evp/internal.h"
#include "evp_test_util.h"

namespace {

using evp_test::Bytes;
using evp_test::last_error_is;
using evp_test::no_error;
using lc_test::from_hex;
using lc_test::to_hex;

// ---- the key method list ------------------------------------------------------------------------

TEST(EvpKeyMethods, ListHoldsElevenTypesInOrder) {
  struct Row {
    int type;
    const char *oid;
    const char *name;
  };
  // Rows stand in list order, because the loop below compares entry i with row i: the same entries
  // in another order fail, not just a missing one.
  const Row kRows[] = {
      {EVP_PKEY_RSA, "2a864886f70d010101", "RSA"},
      {EVP_PKEY_RSA_PSS, "2a864886f70d01010a", "RSA-PSS"},
      {EVP_PKEY_EC, "2a8648ce3d0201", "EC"},
      {EVP_PKEY_DSA, "2a8648ce380401", "DSA"},
      {EVP_PKEY_ED25519, "2b6570", "ED25519"},
      {EVP_PKEY_X25519, "2b656e", "X25519"},
      {EVP_PKEY_PQDSA, "6086480165030403", "PQ DSA"},
      {EVP_PKEY_KEM, "6086480165030404", "KEM"},
      {EVP_PKEY_HMAC, "", "HMAC"},
      {EVP_PKEY_DH, "2a864886f70d010301", "DH"},
      {EVP_PKEY_ED25519PH, "", "ED25519ph"},
  };
  size_t count = 0;
  const EVP_PKEY_ASN1_METHOD *const *list = KLTLC_non_fips_pkey_evp_asn1_methods(&count);
  // Must stop the test on a mismatch: the loop runs to count and indexes kRows with it, so a
  // longer list would read past the table.
  ASSERT_EQ(count, std::size(kRows));
  for (size_t i = 0; i < count; i++) {
    SCOPED_TRACE(kRows[i].name);
    EXPECT_EQ(list[i]->type, kRows[i].type);
    EXPECT_EQ(to_hex(list[i]->oid, list[i]->oid_len), kRows[i].oid);
    EXPECT_STREQ(list[i]->name, kRows[i].name);
  }
  // Counting from 0, entry 8 is the HMAC row. The addresses are compared, so the list has to point
  // at hmac_asn1_meth itself and not at an equal copy.
  EXPECT_EQ(list[8], &hmac_asn1_meth);
}

TEST(EvpKeyMethods, HmacMethodHasOnlyItsFourHooks) {
  const EVP_PKEY_ASN1_METHOD &m = hmac_asn1_meth;
  EXPECT_EQ(m.set_priv_raw, &hmac_set_key);
  EXPECT_EQ(m.get_priv_raw, &hmac_get_key);
  EXPECT_EQ(m.size, &hmac_size);
  EXPECT_EQ(m.free, &hmac_key_free);
  // A null hook is how a key type declines an operation. The parsers answer UNSUPPORTED_ALGORITHM
  // without a decoder, and for an HMAC key EVP_PKEY_bits gives 0 and the raw public key getter
  // queues an error, as the tests below check.
  EXPECT_EQ(m.pub_decode, nullptr);
  EXPECT_EQ(m.priv_decode, nullptr);
  EXPECT_EQ(m.set_pub_raw, nullptr);
  EXPECT_EQ(m.get_pub_raw, nullptr);
  EXPECT_EQ(m.bits, nullptr);
}

TEST(EvpKeyMethods, FindByNameIgnoresCaseAndStopsAtLengthOrNul) {
  struct Row {
    const char *name;
    int len;
    int want_type;  // 0: no method
  };
  // The length limits how much of the name is compared, but the part compared has to be a whole
  // method name. "RSA-PSS" with length 3 is read as "RSA" and finds plain RSA, while "HMA" is a
  // mere prefix of HMAC and finds nothing. A length of -1 finds nothing either; it does not mean
  // "measure the string".
  const Row kRows[] = {
      {"hmac", 4, EVP_PKEY_HMAC},
      {"HMAC\0junk", 9, EVP_PKEY_HMAC},  // the name ends at its NUL
      {"RSA-PSS", 3, EVP_PKEY_RSA},      // ... or after len bytes
      {"rsa-pss", 7, EVP_PKEY_RSA_PSS},
      {"ed25519PH", 9, EVP_PKEY_ED25519PH},
      {"HMA", 3, 0},
      {"HMAC", -1, 0},
      {"HKDF", 4, 0},  // HKDF has no key method
  };
  for (const Row &r : kRows) {
    SCOPED_TRACE(std::string(r.name) + "/" + std::to_string(r.len));
    // A marker that is neither null nor a real object. It is not dereferenced here; it shows
    // whether the lookup writes to its engine argument, and even a write of null would be noticed.
    ENGINE *engine = reinterpret_cast<ENGINE *>(0x1);
    const EVP_PKEY_ASN1_METHOD *m = EVP_PKEY_asn1_find_str(&engine, r.name, r.len);
    // A null result is folded to 0, so one comparison covers both hits and misses without reading
    // through a null pointer.
    EXPECT_EQ(m == nullptr ? 0 : m->type, r.want_type);
    EXPECT_EQ(engine, reinterpret_cast<ENGINE *>(0x1));
  }
}

// ---- keys ---------------------------------------------------------------------------------------

EVP_PKEY *new_hmac_key(const Bytes &bytes) {
  // Attaches the method and calls its hook directly, without going through pkey_set_type or
  // EVP_PKEY_assign. The caller owns the single reference and has to free it. The check is an
  // EXPECT because ASSERT macros need a function returning void.
  EVP_PKEY *pkey = EVP_PKEY_new();
  evp_pkey_set_method(pkey, &hmac_asn1_meth);
  EXPECT_EQ(hmac_set_key(pkey, bytes.data(), bytes.size(), nullptr, 0), 1);
  return pkey;
}

TEST(EvpKeys, ReferenceCountsFollowKeysAndContexts) {
  EVP_PKEY *pkey = new_hmac_key(from_hex("0102"));
  // The count is followed through the whole test: 1 from creation, 2 after up_ref, 3 with a
  // context, 4 with its copy, back to 2 when both contexts go, then 1 and released.
  EXPECT_EQ(pkey->references, 1u);
  EXPECT_EQ(EVP_PKEY_up_ref(pkey), 1);
  EXPECT_EQ(pkey->references, 2u);

  // A context takes a reference of its own, so it stays usable even if the creator frees the key
  // first.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->key, pkey);
  EXPECT_EQ(pkey->references, 3u);
  // Duplicating a context shares the key and adds one more reference; the key itself is not
  // copied, or the count would stay at 3.
  EVP_PKEY_CTX *copy = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(pkey->references, 4u);
  EVP_PKEY_CTX_free(copy);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(pkey->references, 2u);

  EVP_PKEY_free(pkey);
  // Reading the key after EVP_PKEY_free is valid here because one of the two remaining references
  // is still held.
  EXPECT_EQ(pkey->references, 1u);
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_HMAC);
  EVP_PKEY_free(pkey);  // the last reference releases the payload (leak-checked)
  EVP_PKEY_free(nullptr);
}

TEST(EvpKeys, HmacKeyHooks) {
  const Bytes bytes = from_hex("00112233445566778899");
  EVP_PKEY *pkey = new_hmac_key(bytes);
  EXPECT_EQ(hmac_set_key(pkey, bytes.data(), 1, nullptr, 0), 0) << "a key holds its bytes once";

  size_t len = 0;
  // A null output buffer asks for the length alone, so a caller can size its buffer before the
  // real call.
  EXPECT_EQ(hmac_get_key(pkey, nullptr, &len), 1);
  EXPECT_EQ(len, bytes.size());
  // One byte short: 9 bytes of room for a 10-byte key. The hook has to refuse and not return a
  // truncated key.
  Bytes out(bytes.size() - 1);
  len = out.size();
  EXPECT_EQ(hmac_get_key(pkey, out.data(), &len), 0);
  // Growing from 9 to 15 bytes fills just the new positions 9 to 14 with 0xee. The hook then
  // writes positions 0 to 9, so the last byte must still be 0xee afterwards.
  out.resize(bytes.size() + 5, 0xee);
  len = out.size();
  // The length goes in as the capacity, 15, and comes out as the number of bytes written, 10.
  EXPECT_EQ(hmac_get_key(pkey, out.data(), &len), 1);
  EXPECT_EQ(len, bytes.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + long(len)), bytes);
  EXPECT_EQ(out.back(), 0xee);
  EXPECT_EQ(hmac_get_key(pkey, out.data(), nullptr), 0);

  // The size hook reports 64 for a key of 10 bytes, so it is not the key length. Use hmac_get_key
  // with a null buffer for that.
  EXPECT_EQ(hmac_size(pkey), 64);
  EXPECT_EQ(EVP_PKEY_bits(pkey), 0);
  EXPECT_EQ(EVP_PKEY_bits(nullptr), 0);
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, out.data(), &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
  EVP_PKEY_free(pkey);

  // An empty key has no bytes at all.
  EVP_PKEY *empty = new_hmac_key({});
  EXPECT_EQ(hmac_get_key(empty, nullptr, &len), 1);
  EXPECT_EQ(len, 0u);
  EVP_PKEY_free(empty);

  // A key with neither method nor payload, given straight to the hook: the hook itself has to cope
  // with a missing payload, since nothing has checked the type before it.
  EVP_PKEY *bare = EVP_PKEY_new();
  EXPECT_EQ(hmac_get_key(bare, nullptr, &len), 0) << "no payload";
  EVP_PKEY_free(bare);
}

TEST(EvpKeys, SetTypeAssignAndTypedAccessors) {
  EVP_PKEY *pkey = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_NONE);

  ERR_clear_error();
  // With a null name the lookup goes by number. The failed number is put in the error data as
  // text, which is checked next.
  EXPECT_EQ(pkey_set_type(pkey, 12345, nullptr, -1), 0);
  ASSERT_NE(ERR_peek_last_error_data_for_testing(), nullptr);
  EXPECT_STREQ(ERR_peek_last_error_data_for_testing(), "algorithm 12345");
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM));
  EXPECT_EQ(pkey_set_type(nullptr, EVP_PKEY_HMAC, nullptr, -1), 1) << "a null key only checks the type";
  EXPECT_EQ(pkey_set_type(pkey, 0, "hmac", 4), 1) << "by name";
  EXPECT_EQ(pkey->key_method, &hmac_asn1_meth);
  // NID_rsa is accepted as another number for RSA, but the key reports EVP_PKEY_RSA afterwards.
  // Code that compares EVP_PKEY_id needs to know the one value.
  EXPECT_EQ(pkey_set_type(pkey, NID_rsa, nullptr, -1), 1) << "the X.500 RSA number";
  EXPECT_EQ(pkey->key_method, &rsa_asn1_meth);
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_RSA);

  // assign: ownership of the payload passes to the key, and the old payload is released.
  HMAC_KEY *key = HMAC_KEY_new();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->key, nullptr);
  EXPECT_EQ(key->key_len, 0u);
  // From here the key owns the HMAC_KEY, so the test does not free it. The later assignment of a
  // null RSA payload is what lets go of it.
  EXPECT_EQ(EVP_PKEY_assign(pkey, EVP_PKEY_HMAC, key), 1);
  EXPECT_EQ(pkey->key, key);
  // A key of the wrong type gives null and queues a reason that names the type expected. Compare
  // the null further down, which comes without an error.
  EXPECT_EQ(EVP_PKEY_get0_RSA(pkey), nullptr);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY));
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(pkey), nullptr);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_EXPECTING_AN_EC_KEY));

  // A null payload still sets the type, and reports 0.
  EXPECT_EQ(EVP_PKEY_assign_RSA(pkey, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_RSA);
  EXPECT_EQ(pkey->key, nullptr);
  // The type matches but there is no payload: null again, this time with an empty error queue. A
  // caller can tell the two cases apart just by the queue.
  EXPECT_EQ(EVP_PKEY_get0_RSA(pkey), nullptr);
  EXPECT_TRUE(no_error());
  // Wraps the typed assign calls and the generic one used for DH in one signature, so a single
  // loop can run them on the same key.
  struct {
    int type;
    int (*assign)(EVP_PKEY *);
  } const kTyped[] = {
      {EVP_PKEY_DSA, [](EVP_PKEY *p) { return EVP_PKEY_assign_DSA(p, nullptr); }},
      {EVP_PKEY_DH, [](EVP_PKEY *p) { return EVP_PKEY_assign(p, EVP_PKEY_DH, nullptr); }},
      {EVP_PKEY_EC, [](EVP_PKEY *p) { return EVP_PKEY_assign_EC_KEY(p, nullptr); }},
  };
  for (const auto &t : kTyped) {
    // A result of 0 is expected although the type does change. The return value reports whether a
    // payload was given, not whether the type was set.
    EXPECT_EQ(t.assign(pkey), 0);
    EXPECT_EQ(EVP_PKEY_id(pkey), t.type);
  }
  // Relies on EC being the last row of kTyped: the key is still an EC key here, so the accessor
  // stays quiet. With another row last it would queue EXPECTING_AN_EC_KEY.
  EXPECT_EQ(EVP_PKEY_get0_EC_KEY(pkey), nullptr);
  EXPECT_TRUE(no_error());
  // This returns 0 just like the null payloads above; the queued UNSUPPORTED_ALGORITHM is what
  // marks a type that could not be set.
  EXPECT_EQ(EVP_PKEY_assign(pkey, 12345, nullptr), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM));
  EVP_PKEY_free(pkey);
}

TEST(EvpKeys, RawPublicKeysOnlyForTheThree25519Types) {
  // 32 bytes is the right length for a raw X25519 or Ed25519 public key, so the refusals below
  // come from the type and not from the length.
  const uint8_t bytes[32] = {};
  // HMAC, RSA and EC have entries in the method list and are refused all the same, with the reason
  // also given for the unknown type 0.
  for (int type : {EVP_PKEY_HMAC, EVP_PKEY_RSA, EVP_PKEY_EC, 0}) {
    EXPECT_EQ(EVP_PKEY_new_raw_public_key(type, nullptr, bytes, sizeof(bytes)), nullptr);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM));
  }
}

TEST(EvpKeys, CopyParameters) {
  EVP_PKEY *from = new_hmac_key(from_hex("01"));
  // An untyped key takes the source's method; HMAC keys have no parameters to compare.
  EVP_PKEY *to = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_copy_parameters(to, from), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_DIFFERENT_PARAMETERS));
  // The call failed and yet the target was changed. A caller must not assume that a failed copy
  // leaves an untyped key untyped.
  EXPECT_EQ(EVP_PKEY_id(to), EVP_PKEY_HMAC);
  EXPECT_EQ(to->key_method, &hmac_asn1_meth);

  EVP_PKEY *rsa = EVP_PKEY_new();
  // The 0 returned for the null payload is ignored on purpose: the call is made to set the type to
  // RSA.
  EVP_PKEY_assign_RSA(rsa, nullptr);
  EXPECT_EQ(EVP_PKEY_copy_parameters(rsa, from), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES));

  EVP_PKEY *untyped = EVP_PKEY_new();
  // The target became an HMAC key in the first copy above, so an untyped source now counts as a
  // different key type.
  EXPECT_EQ(EVP_PKEY_copy_parameters(to, untyped), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES));
  EVP_PKEY *untyped2 = EVP_PKEY_new();
  // Two untyped keys pass the type comparison, so this failure carries a different reason from the
  // one just above.
  EXPECT_EQ(EVP_PKEY_copy_parameters(untyped2, untyped), 0) << "nothing to copy from";
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS));
  for (EVP_PKEY *k : {from, to, rsa, untyped, untyped2}) EVP_PKEY_free(k);
}

// ---- parsers ------------------------------------------------------------------------------------

using evp_test::bits;
using evp_test::cat;
using evp_test::integer;
using evp_test::octets;
using evp_test::oid;
using evp_test::seq;
using evp_test::tlv;

// Object identifiers the tables use. The empty OID selects the HMAC entry, which has no decoders:
// it reaches every check after the method lookup without depending on another key type.
const Bytes kEmptyOid = tlv(0x06, {});
// The first byte packs two arcs as 40 * first + second: 40 * 2 + 5 = 85 = 0x55. In the same way
// 1.2 gives 42 = 0x2a in kUnknown below.
const Bytes kX500Rsa = oid("55080101");    // 2.5.8.1.1
const Bytes kX500Other = oid("55080102");  // 2.5.8.1.2, unknown
const Bytes kRsaEncryption = oid("2a864886f70d010101");
const Bytes kUnknown = oid("2a0304");  // 1.2.3.4
// Encodes to two bytes, 05 00, which is the 2 in the rows that expect trailing bytes to stay in
// the reader.
const Bytes kNull = tlv(0x05, {});

// No input here can be this long, so the value cannot be confused with a real count of bytes left.
constexpr size_t kNotChecked = SIZE_MAX;

struct ParseRow {
  const char *what;
  Bytes der;
  int want_reason;
  size_t left;  // bytes the reader keeps; kNotChecked where the outer element is unreadable
};

// Shared by both tables, with the parser passed as a function pointer. It covers refusals alone: a
// row whose input parsed into a key would fail and leak that key.
void expect_refused(EVP_PKEY *(*parse)(CBS *), const ParseRow &r) {
  SCOPED_TRACE(r.what);
  // Needed so that an error left by an earlier row cannot satisfy the check of this one.
  ERR_clear_error();
  CBS cbs;
  CBS_init(&cbs, r.der.data(), r.der.size());
  EXPECT_EQ(parse(&cbs), nullptr);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, r.want_reason));
  if (r.left != kNotChecked) {
    // A refused input is still consumed: once the outer element has been read the reader stands
    // behind it, whatever is wrong inside. A caller that wants to retry has to keep its own copy
    // of the CBS.
    EXPECT_EQ(CBS_len(&cbs), r.left);
  }
}

TEST(EvpParse, SubjectPublicKeyInfoTable) {
  // bits() adds no unused-bits count, so the leading 00 is that count and the key proper is
  // aabbcc.
  const Bytes key = from_hex("00aabbcc");
  // The reason shows how far the parser got. DECODE_ERROR means the structure was refused;
  // UNSUPPORTED_ALGORITHM means the OID was not found, or everything passed and the method had no
  // decoder. Hence the pairs: with the same bad count 07, 2.5.8.1.1 reaches the count check and
  // 2.5.8.1.2 stops at the lookup. The truncated row announces 9 content bytes and has 3.
  const ParseRow kRows[] = {
      {"whole structure, no decoder", seq({seq({kEmptyOid}), bits(key)}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"parameters kept for the decoder", seq({seq({kEmptyOid, kNull}), bits(key)}),
       EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"bytes after the structure stay", cat({seq({seq({kEmptyOid}), bits(key)}), from_hex("0500")}),
       EVP_R_UNSUPPORTED_ALGORITHM, 2},
      {"unknown OID", seq({seq({kUnknown}), bits(key)}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"no OID", seq({seq({kNull}), bits(key)}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      // The unused-bits count is checked after the method lookup.
      {"unknown OID before the unused bits", seq({seq({kUnknown}), bits(from_hex("01aa"))}),
       EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"non-zero unused bits", seq({seq({kEmptyOid}), bits(from_hex("01aa"))}), EVP_R_DECODE_ERROR, 0},
      {"empty BIT STRING", seq({seq({kEmptyOid}), bits({})}), EVP_R_DECODE_ERROR, 0},
      {"2.5.8.1.1 selects RSA", seq({seq({kX500Rsa}), bits(from_hex("07aa"))}), EVP_R_DECODE_ERROR, 0},
      {"2.5.8.1.2 does not", seq({seq({kX500Other}), bits(from_hex("07aa"))}), EVP_R_UNSUPPORTED_ALGORITHM,
       0},
      {"rsaEncryption", seq({seq({kRsaEncryption, kNull}), bits(from_hex("07aa"))}), EVP_R_DECODE_ERROR, 0},
      {"element after the BIT STRING", seq({seq({kEmptyOid}), bits(key), kNull}), EVP_R_DECODE_ERROR, 0},
      {"no BIT STRING", seq({seq({kEmptyOid})}), EVP_R_DECODE_ERROR, 0},
      {"OCTET STRING for BIT STRING", seq({seq({kEmptyOid}), octets(key)}), EVP_R_DECODE_ERROR, 0},
      {"algorithm not a SEQUENCE", seq({kEmptyOid, bits(key)}), EVP_R_DECODE_ERROR, 0},
      {"not a SEQUENCE", tlv(0x31, cat({seq({kEmptyOid}), bits(key)})), EVP_R_DECODE_ERROR, kNotChecked},
      {"truncated", from_hex("3009300206"), EVP_R_DECODE_ERROR, kNotChecked},
      {"empty input", {}, EVP_R_DECODE_ERROR, kNotChecked},
  };
  for (const ParseRow &r : kRows) expect_refused(EVP_parse_public_key, r);
}

TEST(EvpParse, PrivateKeyInfoTable) {
  const Bytes v0 = integer("00"), v1 = integer("01");
  // The content is not a key. No row gets as far as decoding it, because the empty OID has no
  // decoder and the RSA row is refused earlier.
  const Bytes priv = octets(from_hex("0401020304"));
  const Bytes alg = seq({kEmptyOid});
  const Bytes attrs = tlv(0xa0, seq({oid("2a03"), tlv(0x31, kNull)}));  // constructed [0]
  const Bytes prim0 = tlv(0x80, from_hex("01"));                        // primitive [0]
  const Bytes pub = tlv(0x81, from_hex("00aabb"));                      // [1] public key
  // Version 0 forbids the [1] public key and version 1 allows it, with or without attributes
  // before it. An element that is neither [0] nor [1] ends the checks, so a version 0 input with
  // NULL and then [1] is not refused for the public key. In the malformed rows the element
  // announces 5 bytes and has 1.
  const ParseRow kRows[] = {
      {"version 0 (v1)", seq({v0, alg, priv}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"version 1 (v2) with the public key", seq({v1, alg, priv, pub}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"version 1 without the public key", seq({v1, alg, priv}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"v1 with the public key", seq({v0, alg, priv, pub}), EVP_R_DECODE_ERROR, 0},
      {"version 2", seq({integer("02"), alg, priv}), EVP_R_DECODE_ERROR, 0},
      {"negative version", seq({integer("ff"), alg, priv}), EVP_R_DECODE_ERROR, 0},
      {"version beyond 64 bits", seq({integer("010000000000000000"), alg, priv}), EVP_R_DECODE_ERROR, 0},
      {"non-minimal version", seq({integer("0000"), alg, priv}), EVP_R_DECODE_ERROR, 0},
      {"no privateKey", seq({v0, alg}), EVP_R_DECODE_ERROR, 0},
      {"BIT STRING privateKey", seq({v0, alg, bits(from_hex("00"))}), EVP_R_DECODE_ERROR, 0},
      {"constructed attributes", seq({v0, alg, priv, attrs}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"primitive [0] skipped", seq({v1, alg, priv, prim0, pub}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"attributes then a public key in v2", seq({v1, alg, priv, attrs, pub}), EVP_R_UNSUPPORTED_ALGORITHM,
       0},
      {"attributes then a public key in v1", seq({v0, alg, priv, attrs, pub}), EVP_R_DECODE_ERROR, 0},
      {"malformed [1]", seq({v1, alg, priv, from_hex("8105aa")}), EVP_R_DECODE_ERROR, 0},
      {"malformed [0]", seq({v1, alg, priv, from_hex("a005aa")}), EVP_R_DECODE_ERROR, 0},
      {"later elements are not examined", seq({v0, alg, priv, kNull, pub}), EVP_R_UNSUPPORTED_ALGORITHM, 0},
      // The method lookup comes before the [0] and [1] checks.
      {"unknown OID before the public-key check", seq({v0, seq({kUnknown}), priv, pub}),
       EVP_R_UNSUPPORTED_ALGORITHM, 0},
      {"2.5.8.1.1 selects RSA", seq({v0, seq({kX500Rsa}), priv, pub}), EVP_R_DECODE_ERROR, 0},
      {"bytes after the structure stay", cat({seq({v0, alg, priv}), kNull}), EVP_R_UNSUPPORTED_ALGORITHM, 2},
      {"not a SEQUENCE", tlv(0x31, cat({v0, alg, priv})), EVP_R_DECODE_ERROR, kNotChecked},
  };
  for (const ParseRow &r : kRows) expect_refused(EVP_parse_private_key, r);
}

// The types built elsewhere are listed with their OIDs but no decoders yet; their own tests take
// over these rows when their key methods arrive.
TEST(EvpParse, TypesWithoutDecodersAreUnsupported) {
  for (size_t i = 0; i < ASN1_EVP_PKEY_METHODS; i++) {
    // The count argument is optional and may be null when the caller already knows the length.
    const EVP_PKEY_ASN1_METHOD *m = KLTLC_non_fips_pkey_evp_asn1_methods(nullptr)[i];
    // Entries without an OID cannot be named by a container, so there is nothing to parse for
    // them.
    if (m->oid_len == 0) continue;
    SCOPED_TRACE(m->name);
    const Bytes alg = seq({tlv(0x06, Bytes(m->oid, m->oid + m->oid_len))});
    // The BIT STRING holds just the unused-bits count 00 and no key bytes, which is enough to get
    // past the structure checks to the decoder.
    const Bytes spki = seq({alg, bits(from_hex("00"))});
    CBS cbs;
    CBS_init(&cbs, spki.data(), spki.size());
    EVP_PKEY *pkey = EVP_parse_public_key(&cbs);
    // A type that does have a decoder is still run on the empty key, but its result is left
    // unchecked and just released.
    if (m->pub_decode == nullptr) {
      EXPECT_EQ(pkey, nullptr);
      EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM));
    }
    EVP_PKEY_free(pkey);
    // A decoder that did run may have queued errors of its own; they must not reach the next
    // type's check.
    ERR_clear_error();
  }
}

}  // namespace
