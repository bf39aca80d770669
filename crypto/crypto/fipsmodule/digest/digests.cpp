// The static digest methods and the name table.

#include <klt_lc/md4.h>
#include <klt_lc/md5.h>
#include <klt_lc/nid.h>
#include <klt_lc/ripemd.h>
#include <klt_lc/sha.h>
#include <klt_lc/sha3.h>

#include "../sha/internal.h"
#include "internal.h"
#include "md32_common.h"

namespace {

// Adapts the hash implementations to the function-pointer shape of EVP_MD and publishes one
// constant table per digest. Each wrapper recovers its typed state from ctx->md_data, which must
// point to at least ctx_size bytes, and passes it to the underlying hash. The public getters
// return the addresses of these tables, so a digest can be recognised by comparing pointers. A
// separate table maps names, including signature-algorithm names, to the getters, and
// EVP_get_digestbyname searches it.
template <typename T>
T *state_of(EVP_MD_CTX *ctx) {
  return static_cast<T *>(ctx->md_data);
}

// ---- MD4 ----
void md4_init(EVP_MD_CTX *ctx) {
  MD4_STATE *s = state_of<MD4_STATE>(ctx);
  // The state arrives as raw memory or with leftovers from an earlier message, so the pending
  // count and bit length are cleared before the starting hash words are set.
  OPENSSL_memset(s, 0, sizeof(*s));
  s->h[0] = 0x67452301;
  s->h[1] = 0xefcdab89;
  s->h[2] = 0x98badcfe;
  s->h[3] = 0x10325476;
}
int md4_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  MD4_STATE *s = state_of<MD4_STATE>(ctx);
  // The shared block helper keeps partial blocks and the running bit length in the state, so input
  // may be split across calls at any point.
  crypto_md32_update(md4_block_data_order, s->h, s->block, &s->pending, &s->bits_hi, &s->bits_lo,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}
void md4_final(EVP_MD_CTX *ctx, uint8_t *out) {
  MD4_STATE *s = state_of<MD4_STATE>(ctx);
  crypto_md32_final(md4_block_data_order, s->h, s->block, &s->pending, s->bits_hi, s->bits_lo, 0);
  // MD4 output is little-endian, so the four words give 16 bytes, with word 1 at bytes 4 to 7.
  for (int i = 0; i < 4; i++) CRYPTO_store_u32_le(out + 4 * i, s->h[i]);
}

// ---- MD5, RIPEMD-160 ----
void md5_init(EVP_MD_CTX *ctx) { LC_ASSERT(MD5_Init(state_of<MD5_STATE>(ctx))); }
int md5_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return MD5_Update(state_of<MD5_STATE>(ctx), data, len);
}
// The finishing call is itself the argument of LC_ASSERT, here and in many wrappers below. The
// macro must therefore evaluate its argument in every build, or the digest would never be written.
void md5_final(EVP_MD_CTX *ctx, uint8_t *md) { LC_ASSERT(MD5_Final(md, state_of<MD5_STATE>(ctx))); }

void ripemd160_init(EVP_MD_CTX *ctx) { LC_ASSERT(RIPEMD160_Init(state_of<RIPEMD160_STATE>(ctx))); }
int ripemd160_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return RIPEMD160_Update(state_of<RIPEMD160_STATE>(ctx), data, len);
}
void ripemd160_final(EVP_MD_CTX *ctx, uint8_t *md) {
  LC_ASSERT(RIPEMD160_Final(md, state_of<RIPEMD160_STATE>(ctx)));
}

// ---- SHA-1, SHA-224, SHA-256 ----
void sha1_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA1_Init(state_of<SHA1_STATE>(ctx))); }
int sha1_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  SHA1_STATE *s = state_of<SHA1_STATE>(ctx);
  // Feeds the block helper directly, while init and final use the SHA1_ functions. Both sides work
  // on the same SHA1_STATE, so their use of its fields has to agree.
  crypto_md32_update(sha1_block_data_order, s->h, s->block, &s->pending, &s->bits_hi, &s->bits_lo,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}
void sha1_final(EVP_MD_CTX *ctx, uint8_t *md) { LC_ASSERT(SHA1_Final(md, state_of<SHA1_STATE>(ctx))); }

void sha224_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA224_Init(state_of<SHA256_STATE>(ctx))); }
void sha256_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA256_Init(state_of<SHA256_STATE>(ctx))); }
// Also serves SHA-224, which differs from SHA-256 in its starting words and output length but not
// in how it absorbs data.
int sha256_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  SHA256_STATE *s = state_of<SHA256_STATE>(ctx);
  crypto_md32_update(sha256_block_data_order, s->h, s->block, &s->pending, &s->bits_hi, &s->bits_lo,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}
void sha224_final(EVP_MD_CTX *ctx, uint8_t *md) { LC_ASSERT(SHA224_Final(md, state_of<SHA256_STATE>(ctx))); }
void sha256_final(EVP_MD_CTX *ctx, uint8_t *md) { LC_ASSERT(SHA256_Final(md, state_of<SHA256_STATE>(ctx))); }

// ---- SHA-512 family ----
void sha384_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA384_Init(state_of<SHA512_STATE>(ctx))); }
void sha512_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA512_Init(state_of<SHA512_STATE>(ctx))); }
void sha512_224_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA512_224_Init(state_of<SHA512_STATE>(ctx))); }
void sha512_256_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA512_256_Init(state_of<SHA512_STATE>(ctx))); }
int sha512_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SHA512_Update(state_of<SHA512_STATE>(ctx), data, len);
}
void sha384_final(EVP_MD_CTX *ctx, uint8_t *md) {
  // The output length is passed as a constant, so it does not depend on what the state recorded at
  // init.
  LC_ASSERT(sha512_final_impl(md, SHA384_DIGEST_LENGTH, state_of<SHA512_STATE>(ctx)));
}
void sha512_final(EVP_MD_CTX *ctx, uint8_t *md) {
  SHA512_STATE *s = state_of<SHA512_STATE>(ctx);
  // Unlike its neighbours, this one takes the output length from the state, where it has to have
  // been set by the matching init.
  LC_ASSERT(sha512_final_impl(md, s->md_len, s));
}
void sha512_224_final(EVP_MD_CTX *ctx, uint8_t *md) {
  LC_ASSERT(sha512_final_impl(md, SHA512_224_DIGEST_LENGTH, state_of<SHA512_STATE>(ctx)));
}
void sha512_256_final(EVP_MD_CTX *ctx, uint8_t *md) {
  LC_ASSERT(sha512_final_impl(md, SHA512_256_DIGEST_LENGTH, state_of<SHA512_STATE>(ctx)));
}

// ---- SHA-3 and SHAKE ----
int sha3_absorb(EVP_MD_CTX *ctx, const void *data, size_t len) {
  SHA3_STATE *s = state_of<SHA3_STATE>(ctx);
  // A context without a state buffer is reported as a failure here instead of being dereferenced.
  if (s == nullptr) return 0;
  // A null pointer is an error only together with a nonzero length; null with length 0 is an empty
  // update and succeeds without touching the state.
  if (data == nullptr && len != 0) return 0;
  if (len == 0) return 1;
  return FIPS202_Update(s, data, len);
}
// The second argument is the digest length in bits. It must match md_size in the table, for
// example 224 / 8 = 28 bytes.
void sha3_224_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA3_Init(state_of<SHA3_STATE>(ctx), 224)); }
void sha3_256_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA3_Init(state_of<SHA3_STATE>(ctx), 256)); }
void sha3_384_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA3_Init(state_of<SHA3_STATE>(ctx), 384)); }
void sha3_512_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHA3_Init(state_of<SHA3_STATE>(ctx), 512)); }
// One final function serves the four SHA-3 sizes because it is given no length: the state set up
// by init determines how much is written.
void sha3_final(EVP_MD_CTX *ctx, uint8_t *md) { LC_ASSERT(SHA3_Final(md, state_of<SHA3_STATE>(ctx))); }

// SHAKE is set up with its block size instead of a digest length, since the caller chooses the
// output length at the end.
void shake128_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHAKE_Init(state_of<SHA3_STATE>(ctx), SHAKE128_BLOCKSIZE)); }
void shake256_init(EVP_MD_CTX *ctx) { LC_ASSERT(SHAKE_Init(state_of<SHA3_STATE>(ctx), SHAKE256_BLOCKSIZE)); }
// Sits in the final_xof slot and writes len bytes. EVP_Digest calls it with the length that its
// caller stored in *out_len.
int shake_final(EVP_MD_CTX *ctx, uint8_t *md, size_t len) {
  SHA3_STATE *s = state_of<SHA3_STATE>(ctx);
  if (s == nullptr) return 0;
  return SHAKE_Final(md, s, len);
}
int shake_squeeze(EVP_MD_CTX *ctx, uint8_t *md, size_t len) {
  // A refusal by SHAKE_Squeeze trips the assertion, so the function has no failure value to
  // return.
  LC_ASSERT(SHAKE_Squeeze(md, state_of<SHA3_STATE>(ctx), len));
  return 1;
}

// ---- MD5+SHA-1 ----
struct MD5_SHA1_STATE {
  // Two independent hash states side by side; each update feeds the same bytes to both.
  MD5_STATE md5;
  SHA1_STATE sha1;
};
static_assert(sizeof(MD5_SHA1_STATE) == 188, "MD5_SHA1_STATE layout");

void md5_sha1_init(EVP_MD_CTX *ctx) {
  MD5_SHA1_STATE *s = state_of<MD5_SHA1_STATE>(ctx);
  LC_ASSERT(MD5_Init(&s->md5) && SHA1_Init(&s->sha1));
}
int md5_sha1_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  MD5_SHA1_STATE *s = state_of<MD5_SHA1_STATE>(ctx);
  // If the MD5 step fails, the SHA-1 step is skipped and 0 is returned, leaving the two halves out
  // of step; such a state should not be finished.
  return MD5_Update(&s->md5, data, len) && SHA1_Update(&s->sha1, data, len);
}
void md5_sha1_final(EVP_MD_CTX *ctx, uint8_t *out) {
  MD5_SHA1_STATE *s = state_of<MD5_SHA1_STATE>(ctx);
  // The outputs are joined with MD5 first: 16 bytes, then 20 bytes of SHA-1 from out + 16, which
  // makes the 36 given as md_size in kMd5Sha1.
  LC_ASSERT(MD5_Final(out, &s->md5) && SHA1_Final(out + MD5_DIGEST_LENGTH, &s->sha1));
}

// Initialisers are positional: type, digest size, flags, init, update, final, block size, state
// size, then the two extendable-output hooks, which are null for fixed-length digests. The state
// size decides how much memory callers provide, so it must name the type that the wrappers cast
// to.
constexpr EVP_MD kMd4 = {NID_md4,           16,      0,      md4_init, md4_update, md4_final, 64,
                         sizeof(MD4_STATE), nullptr, nullptr};
constexpr EVP_MD kMd5 = {NID_md5,           16,      0,      md5_init, md5_update, md5_final, 64,
                         sizeof(MD5_STATE), nullptr, nullptr};
constexpr EVP_MD kRipemd160 = {
    NID_ripemd160,           20,      0,      ripemd160_init, ripemd160_update, ripemd160_final, 64,
    sizeof(RIPEMD160_STATE), nullptr, nullptr};
constexpr EVP_MD kSha1 = {NID_sha1,           20,      0,      sha1_init, sha1_update, sha1_final, 64,
                          sizeof(SHA1_STATE), nullptr, nullptr};
// Uses the SHA-256 update and state with its own init and final; mixing those two up would give a
// wrong digest or length.
constexpr EVP_MD kSha224 = {
    NID_sha224, 28, 0, sha224_init, sha256_update, sha224_final, 64, sizeof(SHA256_STATE), nullptr, nullptr};
constexpr EVP_MD kSha256 = {
    NID_sha256, 32, 0, sha256_init, sha256_update, sha256_final, 64, sizeof(SHA256_STATE), nullptr, nullptr};
constexpr EVP_MD kSha384 = {
    NID_sha384, 48, 0, sha384_init, sha512_update, sha384_final, 128, sizeof(SHA512_STATE), nullptr, nullptr};
constexpr EVP_MD kSha512 = {
    NID_sha512, 64, 0, sha512_init, sha512_update, sha512_final, 128, sizeof(SHA512_STATE), nullptr, nullptr};
constexpr EVP_MD kSha512_224 = {
    NID_sha512_224,       28,      0,      sha512_224_init, sha512_update, sha512_224_final, 128,
    sizeof(SHA512_STATE), nullptr, nullptr};
constexpr EVP_MD kSha512_256 = {
    NID_sha512_256,       32,      0,      sha512_256_init, sha512_update, sha512_256_final, 128,
    sizeof(SHA512_STATE), nullptr, nullptr};
// For SHA-3 the block size shrinks as the digest grows: 200 bytes of state minus twice the digest
// length, here 200 - 2 * 28 = 144.
constexpr EVP_MD kSha3_224 = {
    NID_sha3_224, 28, 0, sha3_224_init, sha3_absorb, sha3_final, 144, sizeof(SHA3_STATE), nullptr, nullptr};
constexpr EVP_MD kSha3_256 = {
    NID_sha3_256, 32, 0, sha3_256_init, sha3_absorb, sha3_final, 136, sizeof(SHA3_STATE), nullptr, nullptr};
constexpr EVP_MD kSha3_384 = {
    NID_sha3_384, 48, 0, sha3_384_init, sha3_absorb, sha3_final, 104, sizeof(SHA3_STATE), nullptr, nullptr};
constexpr EVP_MD kSha3_512 = {NID_sha3_512,       64,      0,      sha3_512_init, sha3_absorb, sha3_final, 72,
                              sizeof(SHA3_STATE), nullptr, nullptr};
// The digest size is 0 because the length is chosen per call, and the final slot is null. The flag
// is what keeps EVP_DigestFinal_ex and EVP_Digest from calling that null pointer, so the two must
// be set together.
constexpr EVP_MD kShake128 = {NID_shake128, 0,   EVP_MD_FLAG_XOF,    shake128_init, sha3_absorb,
                              nullptr,      168, sizeof(SHA3_STATE), shake_final,   shake_squeeze};
constexpr EVP_MD kShake256 = {NID_shake256, 0,   EVP_MD_FLAG_XOF,    shake256_init, sha3_absorb,
                              nullptr,      136, sizeof(SHA3_STATE), shake_final,   shake_squeeze};
constexpr EVP_MD kMd5Sha1 = {
    NID_md5_sha1,           36,      0,      md5_sha1_init, md5_sha1_update, md5_sha1_final, 64,
    sizeof(MD5_SHA1_STATE), nullptr, nullptr};

// Holds a getter rather than a table pointer, so each row refers to a digest through its public
// function. Either name may be null.
struct NameRow {
  int nid;
  const EVP_MD *(*getter)(void);
  const char *short_name;
  const char *long_name;
};

}  // namespace

extern "C" const EVP_MD *EVP_md4(void) noexcept { return &kMd4; }
extern "C" const EVP_MD *EVP_md5(void) noexcept { return &kMd5; }
extern "C" const EVP_MD *EVP_ripemd160(void) noexcept { return &kRipemd160; }
extern "C" const EVP_MD *EVP_sha1(void) noexcept { return &kSha1; }
extern "C" const EVP_MD *EVP_sha224(void) noexcept { return &kSha224; }
extern "C" const EVP_MD *EVP_sha256(void) noexcept { return &kSha256; }
extern "C" const EVP_MD *EVP_sha384(void) noexcept { return &kSha384; }
extern "C" const EVP_MD *EVP_sha512(void) noexcept { return &kSha512; }
extern "C" const EVP_MD *EVP_sha512_224(void) noexcept { return &kSha512_224; }
extern "C" const EVP_MD *EVP_sha512_256(void) noexcept { return &kSha512_256; }
extern "C" const EVP_MD *EVP_sha3_224(void) noexcept { return &kSha3_224; }
extern "C" const EVP_MD *EVP_sha3_256(void) noexcept { return &kSha3_256; }
extern "C" const EVP_MD *EVP_sha3_384(void) noexcept { return &kSha3_384; }
extern "C" const EVP_MD *EVP_sha3_512(void) noexcept { return &kSha3_512; }
extern "C" const EVP_MD *EVP_shake128(void) noexcept { return &kShake128; }
extern "C" const EVP_MD *EVP_shake256(void) noexcept { return &kShake256; }
extern "C" const EVP_MD *EVP_md5_sha1(void) noexcept { return &kMd5Sha1; }

namespace {

// Alias rows carry 0 instead of a digest's own id and reuse the getter of the plain hash. Looking
// up RSA-SHA256 thus returns the same pointer as SHA256, and the signature part of the name is
// lost.
const NameRow kNidToDigest[] = {
    {NID_md4, EVP_md4, "MD4", "md4"},
    {NID_md5, EVP_md5, "MD5", "md5"},
    {NID_ripemd160, EVP_ripemd160, "RIPEMD160", "ripemd160"},
    {NID_sha1, EVP_sha1, "SHA1", "sha1"},
    {NID_sha224, EVP_sha224, "SHA224", "sha224"},
    {NID_sha256, EVP_sha256, "SHA256", "sha256"},
    {NID_sha384, EVP_sha384, "SHA384", "sha384"},
    {NID_sha512, EVP_sha512, "SHA512", "sha512"},
    {NID_sha512_224, EVP_sha512_224, "SHA512-224", "sha512-224"},
    {NID_sha512_256, EVP_sha512_256, "SHA512-256", "sha512-256"},
    {NID_sha3_224, EVP_sha3_224, "SHA3-224", "sha3-224"},
    {NID_sha3_256, EVP_sha3_256, "SHA3-256", "sha3-256"},
    {NID_sha3_384, EVP_sha3_384, "SHA3-384", "sha3-384"},
    {NID_sha3_512, EVP_sha3_512, "SHA3-512", "sha3-512"},
    {NID_shake128, EVP_shake128, "SHAKE128", "shake128"},
    {NID_shake256, EVP_shake256, "SHAKE256", "shake256"},
    {NID_md5_sha1, EVP_md5_sha1, "MD5-SHA1", "md5-sha1"},
    // Aliases under signature-algorithm names.
    {0, EVP_sha1, "DSA-SHA", "dsaWithSHA"},
    {0, EVP_sha1, "DSA-SHA1", "dsaWithSHA1"},
    {0, EVP_sha1, "ecdsa-with-SHA1", nullptr},
    {0, EVP_md5, "RSA-MD5", "md5WithRSAEncryption"},
    {0, EVP_sha1, "RSA-SHA1", "sha1WithRSAEncryption"},
    {0, EVP_sha224, "RSA-SHA224", "sha224WithRSAEncryption"},
    {0, EVP_sha256, "RSA-SHA256", "sha256WithRSAEncryption"},
    {0, EVP_sha384, "RSA-SHA384", "sha384WithRSAEncryption"},
    {0, EVP_sha512, "RSA-SHA512", "sha512WithRSAEncryption"},
};
// 17 digests plus 9 aliases. Adding or removing a row means changing this number too.
static_assert(LC_ARRAY_LEN(kNidToDigest) == 26, "digest name table");

}  // namespace

// Linear search by exact, case-sensitive match: SHA256 and sha256 are both found because both are
// listed, but Sha256 gives nullptr. name must not be null, as it goes straight to strcmp.
extern "C" const EVP_MD *EVP_get_digestbyname(const char *name) noexcept {
  for (const NameRow &row : kNidToDigest) {
    // The null tests are needed because the ecdsa-with-SHA1 row has no long name.
    if ((row.short_name != nullptr && strcmp(row.short_name, name) == 0) ||
        (row.long_name != nullptr && strcmp(row.long_name, name) == 0)) {
      return row.getter();
    }
  }
  return nullptr;
}

extern "C" int EVP_MD_type(const EVP_MD *md) noexcept { return md->type; }
// Returns 0 for the SHAKE methods, so it cannot be used to size a buffer for them; test
// EVP_MD_flags for EVP_MD_FLAG_XOF first.
extern "C" size_t EVP_MD_size(const EVP_MD *md) noexcept { return md->md_size; }
extern "C" size_t EVP_MD_block_size(const EVP_MD *md) noexcept { return md->block_size; }
extern "C" uint32_t EVP_MD_flags(const EVP_MD *md) noexcept { return md->flags; }
