/*
 * Obtains reference AES-CBC and AES-CTR results from Botan, choosing the cipher by key length, so
 * a 24-byte key selects AES-192; an unavailable algorithm throws.
 */
#include "vpaes_oracle.h"

#include <botan/cipher_mode.h>
#include <botan/stream_cipher.h>

#include <string>

namespace mode_oracle {

namespace {
std::string aes_name(const Bytes &key) { return "AES-" + std::to_string(key.size() * 8); }
}  // namespace

Bytes aes_cbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt) {
  auto mode = Botan::Cipher_Mode::create_or_throw(aes_name(key) + "/CBC/NoPadding",
                                                  encrypt ? Botan::ENCRYPTION : Botan::DECRYPTION);
  mode->set_key(key.data(), key.size());
  mode->start(iv.data(), iv.size());
  Botan::secure_vector<uint8_t> buf(in.begin(), in.end());
  mode->finish(buf);
  return Bytes(buf.begin(), buf.end());
}

Bytes aes_ctr32(const Bytes &key, const Bytes &counter_block, const Bytes &in) {
  // The 4 is the counter width in bytes: a carry out of the last four bytes never reaches the
  // first twelve.
  auto ctr = Botan::StreamCipher::create_or_throw("CTR-BE(" + aes_name(key) + ",4)");
  ctr->set_key(key.data(), key.size());
  ctr->set_iv(counter_block.data(), counter_block.size());
  Bytes out = in;
  ctr->cipher1(out.data(), out.size());
  return out;
}

}  // namespace mode_oracle
