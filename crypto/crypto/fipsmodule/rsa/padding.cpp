// RSA padding: PKCS #1 v1.5 types 1 and 2, DigestInfo prefixes, MGF1, PSS and OAEP.

#include <klt_lc/digest.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/rand.h>

#include <memory>

#include "internal.h"

namespace {

// Builds and checks the byte blocks that wrap a message or digest around an RSA exponentiation,
// which itself happens elsewhere. The add functions fill a buffer with padding; the check
// functions take a recovered block apart and copy out the payload, except for PSS, where the check
// recomputes a hash and answers yes or no. PSS and OAEP both get their masks from PKCS1_MGF1 and
// their hashes from hash_pieces. For PKCS #1 signatures, RSA_add_pkcs1_prefix joins a constant
// prefix and the digest before padding. Results are 1 for success and 0 for failure.
struct PrefixRow {
  int nid;
  uint8_t hash_len;
  uint8_t len;
  uint8_t bytes[19];
};

// The row with nid 0 ends the search in RSA_add_pkcs1_prefix, so it must stay last. len counts the
// bytes in use, 18 for MD5 and 15 for SHA-1; the rest of the 19-byte array is zero and is not
// copied.
const PrefixRow kPKCS1SigPrefixes[] = {
    {NID_md5,
     16,
     18,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04,
      0x10}},
    {NID_sha1,
     20,
     15,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {NID_sha224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00,
      0x04, 0x1c}},
    {NID_sha256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00,
      0x04, 0x20}},
    {NID_sha384,
     48,
     19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00,
      0x04, 0x30}},
    {NID_sha512,
     64,
     19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00,
      0x04, 0x40}},
    {NID_sha512_224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x05, 0x05, 0x00,
      0x04, 0x1c}},
    {NID_sha512_256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x06, 0x05, 0x00,
      0x04, 0x20}},
    {NID_sha3_224,
     28,
     19,
     {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x07, 0x05, 0x00,
      0x04, 0x1c}},
    {NID_sha3_256,
     32,
     19,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08, 0x05, 0x00,
      0x04, 0x20}},
    {NID_sha3_384,
     48,
     19,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x09, 0x05, 0x00,
      0x04, 0x30}},
    {NID_sha3_512,
     64,
     19,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x0a, 0x05, 0x00,
      0x04, 0x40}},
    {0, 0, 0, {0}},
};

// Hashed ahead of the digest and salt in PSS. Signing and verification share the array so that
// both hash the same input.
const uint8_t kPSSZeroes[8] = {0};

// Sizes the stack buffers for digests and seed masks, so a hash used here must not produce more
// than 64 bytes.
constexpr size_t kMaxDigestLen = 64;

// Hashes the pieces in order into out (hLen bytes).
int hash_pieces(uint8_t *out, const EVP_MD *md,
                std::initializer_list<std::pair<const uint8_t *, size_t>> pieces) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // ok is sticky: after a failure the && skips the remaining steps, while the cleanup still runs.
  int ok = EVP_DigestInit_ex(&ctx, md, nullptr);
  for (const auto &p : pieces) ok = ok && EVP_DigestUpdate(&ctx, p.first, p.second);
  ok = ok && EVP_DigestFinal_ex(&ctx, out, nullptr);
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

// 0xff.. when a == b, by masks.
inline crypto_word_t eq_u8(uint8_t a, uint8_t b) { return constant_time_eq_w(a, b); }

}  // namespace

extern "C" {

// Lays out 00 01 FF..FF 00 payload, with the payload at the very end. For to_len 256 and a 51-byte
// payload, 202 bytes are FF, the zero sits at index 204 and the payload starts at 205.
int rsa_padding_add_PKCS1_type_1(uint8_t *to, size_t to_len, const uint8_t *from, size_t from_len) noexcept {
  // Has to precede the next test, because the unsigned to_len - 11 would wrap for a shorter
  // buffer. The 11 is three fixed bytes plus at least eight of filler.
  if (to_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (from_len > to_len - 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
    return 0;
  }
  to[0] = 0;
  to[1] = 1;
  OPENSSL_memset(to + 2, 0xff, to_len - 3 - from_len);
  to[to_len - from_len - 1] = 0;
  OPENSSL_memcpy(to + to_len - from_len, from, from_len);
  return 1;
}

// Walks the FF run to the first zero byte and returns what follows, which may be empty. out and
// *out_len are written only on success.
int RSA_padding_check_PKCS1_type_1(uint8_t *out, size_t *out_len, size_t max_out, const uint8_t *from,
                                   size_t from_len) noexcept {
  // Signature blocks are public: ordinary branches.
  if (from_len < 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  if (from[0] != 0 || from[1] != 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BLOCK_TYPE_IS_NOT_01);
    return 0;
  }
  size_t pad;
  for (pad = 2; pad < from_len; pad++) {
    if (from[pad] == 0x00) break;
    if (from[pad] != 0xff) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_PAD_BYTE);
      return 0;
    }
  }
  if (pad == from_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_NULL_BEFORE_BLOCK_MISSING);
    return 0;
  }
  // pad is the index of the zero and the run began at index 2, so 10 means eight FF bytes; a zero
  // at index 9 leaves seven and is rejected.
  if (pad < 10) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_PAD_BYTE_COUNT);
    return 0;
  }
  pad++;  // the zero separator
  if (from_len - pad > max_out) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  OPENSSL_memcpy(out, from + pad, from_len - pad);
  *out_len = from_len - pad;
  return 1;
}

int rsa_padding_add_PKCS1_type_2(uint8_t *to, size_t to_len, const uint8_t *from, size_t from_len) noexcept {
  if (to_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (from_len > to_len - 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  const size_t padding_len = to_len - 3 - from_len;
  to[0] = 0;
  to[1] = 2;
  RAND_bytes(to + 2, padding_len);
  // The decoder takes the first zero after the header as the separator, so a zero in the filler
  // would turn later filler into message. Such bytes are redrawn one at a time until nonzero.
  for (size_t i = 0; i < padding_len; i++) {
    while (to[2 + i] == 0) RAND_bytes(to + 2 + i, 1);
  }
  to[2 + padding_len] = 0;
  OPENSSL_memcpy(to + to_len - from_len, from, from_len);
  return 1;
}

// Searches with masks instead of branches, because the block is decrypted data and the position of
// its separator is secret. The loop runs over the whole block wherever the zero lies, and the
// header, separator and length tests merge into one word.
int rsa_padding_check_PKCS1_type_2(uint8_t *out, size_t *out_len, size_t max_out, const uint8_t *from,
                                   size_t from_len) noexcept {
  if (from_len == 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  if (from_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  crypto_word_t first_byte_is_zero = eq_u8(from[0], 0);
  crypto_word_t second_byte_is_two = eq_u8(from[1], 2);
  crypto_word_t zero_index = 0, looking_for_index = crypto_word_t(-1);
  // looking_for_index starts as all ones and drops to zero at the first zero byte, so later zeros
  // cannot change zero_index. With zeros at 12 and 40, index 12 is kept.
  for (size_t i = 2; i < from_len; i++) {
    const crypto_word_t equals0 = eq_u8(from[i], 0);
    zero_index = constant_time_select_w(looking_for_index & equals0, crypto_word_t(i), zero_index);
    looking_for_index = constant_time_select_w(equals0, 0, looking_for_index);
  }
  crypto_word_t valid_index = first_byte_is_zero & second_byte_is_two & ~looking_for_index;
  // At least eight bytes of padding.
  valid_index &= ~constant_time_lt_w(zero_index, 2 + 8);
  bn_declassify(&valid_index, sizeof(valid_index));
  bn_declassify(&zero_index, sizeof(zero_index));
  if (!valid_index) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  // zero_index is at least 10 and below from_len here, so this cannot wrap. A 256-byte block with
  // its zero at 204 holds a 51-byte message.
  const size_t msg_len = from_len - size_t(zero_index) - 1;
  if (msg_len > max_out) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  OPENSSL_memcpy(out, from + zero_index + 1, msg_len);
  *out_len = msg_len;
  return 1;
}

// Takes exactly to_len bytes: shorter input is refused rather than extended with zeros.
int RSA_padding_add_none(uint8_t *to, size_t to_len, const uint8_t *from, size_t from_len) noexcept {
  if (from_len > to_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  if (from_len < to_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_SMALL);
    return 0;
  }
  OPENSSL_memcpy(to, from, from_len);
  return 1;
}

// Stretches seed to len bytes by hashing the seed plus a big-endian block counter and joining the
// digests. With a 32-byte digest and len 223, six blocks go straight to out and the seventh
// supplies the last 31 bytes. out is overwritten, not XORed, so applying the mask is up to the
// caller.
int PKCS1_MGF1(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len, const EVP_MD *md) noexcept {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  int ret = 0;
  const size_t md_len = EVP_MD_size(md);
  for (uint32_t i = 0; len > 0; i++) {
    uint8_t counter[4];
    CRYPTO_store_u32_be(counter, i);
    if (!EVP_DigestInit_ex(&ctx, md, nullptr) || !EVP_DigestUpdate(&ctx, seed, seed_len) ||
        !EVP_DigestUpdate(&ctx, counter, sizeof(counter))) {
      goto err;
    }
    if (md_len <= len) {
      if (!EVP_DigestFinal_ex(&ctx, out, nullptr)) goto err;
      out += md_len;
      len -= md_len;
    } else {
      // The final step writes a whole digest, so a short last block goes through a local buffer to
      // keep from running past the end of out.
      uint8_t digest[kMaxDigestLen];
      if (!EVP_DigestFinal_ex(&ctx, digest, nullptr)) goto err;
      OPENSSL_memcpy(out, digest, len);
      len = 0;
    }
  }
  ret = 1;
err:
  EVP_MD_CTX_cleanup(&ctx);
  return ret;
}

// Writes the masked data block, the hash H and the byte BC into EM, which must hold RSA_size(rsa)
// bytes. mHash must be as long as the output of Hash, since no length is passed.
int RSA_padding_add_PKCS1_PSS_mgf1(const RSA *rsa, uint8_t *EM, const uint8_t *mHash, const EVP_MD *Hash,
                                   const EVP_MD *mgf1Hash, int sLen) noexcept {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  const size_t hLen = EVP_MD_size(Hash);
  if (BN_is_zero(rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_EMPTY_PUBLIC_KEY);
    return 0;
  }
  // The encoding is one bit shorter than the modulus, which keeps its value below n. A 2048-bit n
  // gives 2047 & 7 = 7 usable bits in the top byte. A 2049-bit n gives 0, so the first of its 257
  // bytes is zeroed and the encoding uses the other 256.
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 0x7;
  size_t emLen = RSA_size(rsa);
  if (MSBits == 0) {
    *EM++ = 0;
    emLen--;
  }
  if (emLen < hLen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  // AUTO takes the largest salt that fits: 222 bytes for emLen 256 and hLen 32. The earlier size
  // test keeps the subtraction from wrapping.
  size_t sLenRequested;
  if (sLen == RSA_PSS_SALTLEN_DIGEST) {
    sLenRequested = hLen;
  } else if (sLen == RSA_PSS_SALTLEN_AUTO) {
    sLenRequested = emLen - hLen - 2;
  } else if (sLen < 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  } else {
    sLenRequested = size_t(sLen);
  }
  if (sLenRequested > emLen - hLen - 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  std::unique_ptr<uint8_t, LcFree> salt;
  if (sLenRequested > 0) {
    salt.reset(static_cast<uint8_t *>(OPENSSL_malloc(sLenRequested)));
    if (!salt) return 0;
    RAND_bytes(salt.get(), sLenRequested);
  }
  // H has to be computed first because it seeds the mask. The mask is written directly into EM and
  // the data block is then XORed onto it.
  const size_t maskedDBLen = emLen - hLen - 1;
  uint8_t *H = EM + maskedDBLen;
  if (!hash_pieces(H, Hash, {{kPSSZeroes, sizeof(kPSSZeroes)}, {mHash, hLen}, {salt.get(), sLenRequested}}) ||
      !PKCS1_MGF1(EM, maskedDBLen, H, hLen, mgf1Hash)) {
    return 0;
  }
  // The data block is zeros, 01, salt. XOR with zero changes nothing, so the zero part needs no
  // code. For emLen 256 with a 32-byte hash and salt, 01 lands at index 190 and the salt at 191 to
  // 222, just before H.
  uint8_t *p = EM + emLen - sLenRequested - hLen - 2;
  *p++ ^= 0x1;
  for (size_t i = 0; i < sLenRequested; i++) *p++ ^= salt.get()[i];
  // Clears the bits above the encoded length; 7 usable bits give the mask 0x7f. With MSBits 0 the
  // shift would wipe a byte that is fully in use, hence the condition.
  if (MSBits) EM[0] &= 0xff >> (8 - MSBits);
  EM[emLen - 1] = 0xbc;
  return 1;
}

// Removes the mask, locates the salt, recomputes the hash and compares it with H. AUTO leaves sLen
// negative, which turns off the salt length tests and accepts whatever length the block holds.
int RSA_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash, const EVP_MD *Hash,
                              const EVP_MD *mgf1Hash, const uint8_t *EM, int sLen) noexcept {
  if (mgf1Hash == nullptr) mgf1Hash = Hash;
  const size_t hLen = EVP_MD_size(Hash);
  if (sLen == RSA_PSS_SALTLEN_DIGEST) {
    sLen = int(hLen);
  } else if (sLen < RSA_PSS_SALTLEN_AUTO) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  const unsigned MSBits = (BN_num_bits(rsa->n) - 1) & 0x7;
  size_t emLen = RSA_size(rsa);
  if (EM[0] & (0xff << MSBits)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_FIRST_OCTET_INVALID);
    return 0;
  }
  if (MSBits == 0) {
    EM++;
    emLen--;
  }
  // Guards the unsigned subtractions below and leaves a data block of at least one byte.
  if (emLen < hLen + 2 || (sLen >= 0 && emLen < hLen + size_t(sLen) + 2)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  if (EM[emLen - 1] != 0xbc) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_LAST_OCTET_INVALID);
    return 0;
  }
  const size_t maskedDBLen = emLen - hLen - 1;
  const uint8_t *H = EM + maskedDBLen;
  std::unique_ptr<uint8_t, LcFree> DB(static_cast<uint8_t *>(OPENSSL_malloc(maskedDBLen)));
  if (!DB || !PKCS1_MGF1(DB.get(), maskedDBLen, H, hLen, mgf1Hash)) return 0;
  uint8_t *db = DB.get();
  for (size_t i = 0; i < maskedDBLen; i++) db[i] ^= EM[i];
  if (MSBits) db[0] &= 0xff >> (8 - MSBits);
  size_t i;
  // Stopping at the last index keeps db[i] in bounds for an all-zero block, and the marker test
  // then fails on that zero. After i++, the salt runs from i to the end and may be empty.
  for (i = 0; db[i] == 0 && i < maskedDBLen - 1; i++) {
  }
  if (db[i++] != 0x1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_RECOVERY_FAILED);
    return 0;
  }
  if (sLen >= 0 && maskedDBLen - i != size_t(sLen)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_SLEN_CHECK_FAILED);
    return 0;
  }
  uint8_t H_[kMaxDigestLen];
  if (!hash_pieces(H_, Hash, {{kPSSZeroes, sizeof(kPSSZeroes)}, {mHash, hLen}, {db + i, maskedDBLen - i}})) {
    return 0;
  }
  if (memcmp(H_, H, hLen) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
    return 0;
  }
  return 1;
}

// Produces 00, masked seed, masked data block, where the data block is the hash of param, zeros,
// 01 and the message. The seed masks the data block first, then the masked data block masks the
// seed. A null md means SHA-1, and a null mgf1md follows md.
int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t *to, size_t to_len, const uint8_t *from, size_t from_len,
                                    const uint8_t *param, size_t param_len, const EVP_MD *md,
                                    const EVP_MD *mgf1md) noexcept {
  if (md == nullptr) md = EVP_sha1();
  if (mgf1md == nullptr) mgf1md = md;
  const size_t mdlen = EVP_MD_size(md);
  if (to_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  const size_t emlen = to_len - 1;
  // A 256-byte block with SHA-1 leaves 255 - 40 - 1 = 214 bytes for the message.
  if (from_len > emlen - 2 * mdlen - 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
    return 0;
  }
  to[0] = 0;
  uint8_t *seed = to + 1;
  uint8_t *db = to + mdlen + 1;
  const size_t dblen = emlen - mdlen;
  if (!hash_pieces(db, md, {{param, param_len}})) return 0;
  // Fills the gap before the 01 marker; it is empty for a message of maximum length. A 14-byte
  // message in a 256-byte block with SHA-1 gets 200 zeros.
  OPENSSL_memset(db + mdlen, 0, emlen - from_len - 2 * mdlen - 1);
  db[emlen - from_len - mdlen - 1] = 0x01;
  OPENSSL_memcpy(db + emlen - from_len - mdlen, from, from_len);
  RAND_bytes(seed, mdlen);
  std::unique_ptr<uint8_t, LcFree> dbmask(static_cast<uint8_t *>(OPENSSL_malloc(dblen)));
  if (!dbmask || !PKCS1_MGF1(dbmask.get(), dblen, seed, mdlen, mgf1md)) return 0;
  for (size_t i = 0; i < dblen; i++) db[i] ^= dbmask.get()[i];
  uint8_t seedmask[kMaxDigestLen];
  if (!PKCS1_MGF1(seedmask, mdlen, db, dblen, mgf1md)) return 0;
  for (size_t i = 0; i < mdlen; i++) seed[i] ^= seedmask[i];
  return 1;
}

int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t *out, size_t *out_len, size_t max_out, const uint8_t *from,
                                      size_t from_len, const uint8_t *param, size_t param_len,
                                      const EVP_MD *md, const EVP_MD *mgf1md) noexcept {
  if (md == nullptr) md = EVP_sha1();
  if (mgf1md == nullptr) mgf1md = md;
  const size_t mdlen = EVP_MD_size(md);
  if (from_len < 2 * mdlen + 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
    return 0;
  }
  const size_t dblen = from_len - mdlen - 1;
  std::unique_ptr<uint8_t, LcFree> db_buf(static_cast<uint8_t *>(OPENSSL_malloc(dblen)));
  if (!db_buf) return 0;
  uint8_t *db = db_buf.get();
  const uint8_t *maskedseed = from + 1;
  const uint8_t *maskeddb = from + 1 + mdlen;
  uint8_t seed[kMaxDigestLen];
  // The seed comes first: its mask derives from the data block as received, while the data block's
  // mask derives from the unmasked seed.
  if (!PKCS1_MGF1(seed, mdlen, maskeddb, dblen, mgf1md)) return 0;
  for (size_t i = 0; i < mdlen; i++) seed[i] ^= maskedseed[i];
  if (!PKCS1_MGF1(db, dblen, seed, mdlen, mgf1md)) return 0;
  for (size_t i = 0; i < dblen; i++) db[i] ^= maskeddb[i];
  uint8_t phash[kMaxDigestLen];
  if (!hash_pieces(phash, md, {{param, param_len}})) return 0;

  // bad is all ones on a mismatch. Later tests are ORed in, so a failure cannot be undone, and one
  // error covers them without telling the caller which test failed.
  crypto_word_t bad = ~constant_time_is_zero_w(crypto_word_t(CRYPTO_memcmp(db, phash, mdlen)));
  bad |= ~eq_u8(from[0], 0);
  crypto_word_t looking_for_one_byte = crypto_word_t(-1);
  crypto_word_t one_index = 0;
  // Bytes before the first 01 must be zero. At the 01 the search mask drops to zero, so the
  // message bytes after it, further 01 bytes included, are no longer tested.
  for (size_t i = mdlen; i < dblen; i++) {
    const crypto_word_t equals1 = eq_u8(db[i], 1);
    const crypto_word_t equals0 = eq_u8(db[i], 0);
    one_index = constant_time_select_w(looking_for_one_byte & equals1, crypto_word_t(i), one_index);
    looking_for_one_byte = constant_time_select_w(equals1, 0, looking_for_one_byte);
    bad |= looking_for_one_byte & ~equals0;
  }
  bad |= looking_for_one_byte;
  bn_declassify(&bad, sizeof(bad));
  if (bad) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OAEP_DECODING_ERROR);
    return 0;
  }
  bn_declassify(&one_index, sizeof(one_index));
  // Steps from the marker to the message; a marker in the last position gives an empty message.
  one_index++;
  const size_t mlen = dblen - size_t(one_index);
  if (max_out < mlen) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE);
    return 0;
  }
  OPENSSL_memcpy(out, db + one_index, mlen);
  *out_len = mlen;
  return 1;
}

// Requires the exact length for the hash; NID_md5_sha1 is two digests joined, 16 + 20 = 36. A hash
// added to the prefix table needs a case here too, since RSA_add_pkcs1_prefix runs this check
// first.
int rsa_check_digest_size(int hash_nid, size_t digest_len) noexcept {
  size_t want;
  switch (hash_nid) {
    case NID_md5:
      want = 16;
      break;
    case NID_sha1:
      want = 20;
      break;
    case NID_md5_sha1:
      want = 36;
      break;
    case NID_sha256:
    case NID_sha512_256:
    case NID_sha3_256:
      want = 32;
      break;
    case NID_sha384:
    case NID_sha3_384:
      want = 48;
      break;
    case NID_sha512:
    case NID_sha3_512:
      want = 64;
      break;
    case NID_sha224:
    case NID_sha3_224:
    case NID_sha512_224:
      want = 28;
      break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
      return 0;
  }
  if (digest_len != want) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  return 1;
}

// Builds the bytes to be signed, 19 + 32 = 51 for SHA-256. On success *is_alloced tells the caller
// whether *out_msg must be freed.
int RSA_add_pkcs1_prefix(uint8_t **out_msg, size_t *out_msg_len, int *is_alloced, int hash_nid,
                         const uint8_t *digest, size_t digest_len) noexcept {
  if (!rsa_check_digest_size(hash_nid, digest_len)) return 0;
  // This pair is signed without a prefix, so *out_msg points at the caller's own digest, which
  // must stay alive while it is used.
  if (hash_nid == NID_md5_sha1) {
    *out_msg = const_cast<uint8_t *>(digest);
    *out_msg_len = digest_len;
    *is_alloced = 0;
    return 1;
  }
  for (size_t i = 0; kPKCS1SigPrefixes[i].nid != 0; i++) {
    const PrefixRow &row = kPKCS1SigPrefixes[i];
    if (row.nid != hash_nid) continue;
    const size_t len = row.len + digest_len;
    uint8_t *msg = static_cast<uint8_t *>(OPENSSL_malloc(len));
    if (msg == nullptr) return 0;
    OPENSSL_memcpy(msg, row.bytes, row.len);
    OPENSSL_memcpy(msg + row.len, digest, digest_len);
    *out_msg = msg;
    *out_msg_len = len;
    *is_alloced = 1;
    return 1;
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE);
  return 0;
}

}  // extern "C"
