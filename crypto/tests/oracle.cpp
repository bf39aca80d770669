// Oracle adapters over libgcrypt (hashes, HMAC) and Botan 2 (HKDF, TLS PRF).

#include "oracle.h"

#include <botan/kdf.h>
#include <gcrypt.h>

#include <map>
#include <stdexcept>

namespace lc_oracle {

namespace {

// The static initializer runs once even when several threads arrive together. libgcrypt wants the
// version check before other calls, and the finished mark last, after secure memory has been
// turned off.
void gcrypt_init() {
  static const bool done = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

// An unknown name throws, so a misspelt test case stops instead of comparing against the wrong
// hash.
int md_algo(const std::string &name) {
  static const std::map<std::string, int> kAlgos = {
      {"md4", GCRY_MD_MD4},
      {"md5", GCRY_MD_MD5},
      {"ripemd160", GCRY_MD_RMD160},
      {"sha1", GCRY_MD_SHA1},
      {"sha224", GCRY_MD_SHA224},
      {"sha256", GCRY_MD_SHA256},
      {"sha384", GCRY_MD_SHA384},
      {"sha512", GCRY_MD_SHA512},
      {"sha512-224", GCRY_MD_SHA512_224},
      {"sha512-256", GCRY_MD_SHA512_256},
      {"sha3-224", GCRY_MD_SHA3_224},
      {"sha3-256", GCRY_MD_SHA3_256},
      {"sha3-384", GCRY_MD_SHA3_384},
      {"sha3-512", GCRY_MD_SHA3_512},
      {"shake128", GCRY_MD_SHAKE128},
      {"shake256", GCRY_MD_SHAKE256},
  };
  auto it = kAlgos.find(name);
  if (it == kAlgos.end()) throw std::invalid_argument("no oracle hash " + name);
  return it->second;
}

}  // namespace

// The two SHAKE functions have no fixed digest size, so their output is squeezed out to xof_len
// bytes; the other hashes ignore xof_len.
lc_test::Bytes hash(const std::string &name, const lc_test::Bytes &data, size_t xof_len) {
  gcrypt_init();
  const int algo = md_algo(name);
  gcry_md_hd_t h;
  if (gcry_md_open(&h, algo, 0) != 0) throw std::runtime_error("gcry_md_open");
  gcry_md_write(h, data.data(), data.size());
  lc_test::Bytes out;
  if (algo == GCRY_MD_SHAKE128 || algo == GCRY_MD_SHAKE256) {
    out.resize(xof_len);
    if (xof_len != 0) gcry_md_extract(h, algo, out.data(), out.size());
  } else {
    const unsigned char *d = gcry_md_read(h, algo);
    // The digest buffer belongs to the handle, so it is copied before gcry_md_close.
    out.assign(d, d + gcry_md_get_algo_dlen(algo));
  }
  gcry_md_close(h);
  return out;
}

lc_test::Bytes hmac(const std::string &name, const lc_test::Bytes &key, const lc_test::Bytes &data) {
  gcrypt_init();
  const int algo = md_algo(name);
  gcry_md_hd_t h;
  if (gcry_md_open(&h, algo, GCRY_MD_FLAG_HMAC) != 0) throw std::runtime_error("gcry_md_open hmac");
  // The key has to be set before any data is written, since HMAC hashes the padded key first.
  gcry_md_setkey(h, key.data(), key.size());
  gcry_md_write(h, data.data(), data.size());
  const unsigned char *d = gcry_md_read(h, algo);
  lc_test::Bytes out(d, d + gcry_md_get_algo_dlen(algo));
  gcry_md_close(h);
  return out;
}

namespace {
std::string botan_hash(const std::string &name) {
  static const std::map<std::string, std::string> kNames = {
      {"sha1", "SHA-1"}, {"sha256", "SHA-256"}, {"sha384", "SHA-384"}, {"sha512", "SHA-512"}};
  // Names outside these four make at() throw std::out_of_range, which limits hkdf and tls_prf to
  // the same set.
  return kNames.at(name);
}
}  // namespace

lc_test::Bytes hkdf(const std::string &name, const lc_test::Bytes &ikm, const lc_test::Bytes &salt,
                    const lc_test::Bytes &info, size_t len) {
  auto kdf = Botan::KDF::create_or_throw("HKDF(" + botan_hash(name) + ")");
  // Botan takes secret, salt and label in that order; HKDF's info travels as the label.
  auto out = kdf->derive_key(len, ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size());
  return lc_test::Bytes(out.begin(), out.end());
}

lc_test::Bytes tls_prf(const std::string &name, const lc_test::Bytes &secret, const std::string &label,
                       const lc_test::Bytes &seed, size_t len) {
  // The md5-sha1 PRF has a fixed hash pair, so this choice bypasses botan_hash, which would throw
  // for that name.
  const std::string spec = name == "md5-sha1" ? "TLS-PRF" : "TLS-12-PRF(" + botan_hash(name) + ")";
  auto kdf = Botan::KDF::create_or_throw(spec);
  // The seed goes in Botan's salt position and the label last, the reverse of this function's own
  // parameter order.
  auto out = kdf->derive_key(len, secret.data(), secret.size(), seed.data(), seed.size(),
                             reinterpret_cast<const uint8_t *>(label.data()), label.size());
  return lc_test::Bytes(out.begin(), out.end());
}

}  // namespace lc_oracle

#include <botan/block_cipher.h>

namespace lc_oracle {

namespace {
// Big-endian increment that stops at the first byte that does not wrap: 00 00 01 ff becomes 00 00
// 02 00. From ff ff ff ff the four bytes return to zero and byte 11 gets no carry.
void increment(lc_test::Bytes &v) {
  // ctr_len = 32: only the last four bytes count.
  for (int i = 15; i >= 12; i--) {
    if (++v[size_t(i)] != 0) break;
  }
}
}  // namespace

// Three counter blocks under the old key give 48 bytes, which are XORed with the input and split
// into a 32-byte key and a 16-byte V. Input may be at most 48 bytes; a shorter one acts as if
// padded with zeros.
void RefCtrDrbg::update(const lc_test::Bytes &provided) {
  auto aes = Botan::BlockCipher::create_or_throw("AES-256");
  aes->set_key(key_.data(), key_.size());
  lc_test::Bytes temp;
  while (temp.size() < 48) {
    increment(v_);
    uint8_t block[16];
    aes->encrypt(v_.data(), block);
    temp.insert(temp.end(), block, block + 16);
  }
  for (size_t i = 0; i < provided.size(); i++) temp[i] ^= provided[i];
  key_.assign(temp.begin(), temp.begin() + 32);
  v_.assign(temp.begin() + 32, temp.end());
}

// Starts from an all-zero key and V. The entropy must be 48 bytes for a full seed, and the
// personalization no longer than the entropy, because it is XORed in by index.
RefCtrDrbg::RefCtrDrbg(const lc_test::Bytes &entropy, const lc_test::Bytes &personalization)
    : key_(32, 0), v_(16, 0) {
  lc_test::Bytes seed = entropy;
  for (size_t i = 0; i < personalization.size(); i++) seed[i] ^= personalization[i];
  update(seed);
}

void RefCtrDrbg::reseed(const lc_test::Bytes &entropy, const lc_test::Bytes &additional) {
  lc_test::Bytes seed = entropy;
  for (size_t i = 0; i < additional.size(); i++) seed[i] ^= additional[i];
  // Key and V are not reset first, so the new state depends on the old one as well as on the fresh
  // entropy.
  update(seed);
}

lc_test::Bytes RefCtrDrbg::generate(size_t len, const lc_test::Bytes &additional) {
  lc_test::Bytes add = additional;
  add.resize(48, 0);
  // The test looks at the caller's input because add is already 48 bytes here. Additional input of
  // zeros still causes this extra update; empty input does not.
  if (!additional.empty()) update(add);
  auto aes = Botan::BlockCipher::create_or_throw("AES-256");
  // The cipher is keyed only now, so that it uses the key the update above may have replaced.
  aes->set_key(key_.data(), key_.size());
  lc_test::Bytes out;
  while (out.size() < len) {
    increment(v_);
    uint8_t block[16];
    aes->encrypt(v_.data(), block);
    out.insert(out.end(), block, block + 16);
  }
  // Whole blocks are produced and the surplus dropped: for len 20, two blocks give 32 bytes and
  // the last 12 are discarded.
  out.resize(len);
  // Runs on every call, with zeros when there is no additional input, so the key that made this
  // output is replaced before the next request.
  update(add);
  return out;
}

}  // namespace lc_oracle
