// CTR_DRBG (SP 800-90A) with AES-256, no derivation function and a 32-bit counter.

#include "internal.h"

namespace {

// Produces random bytes by encrypting a running counter with AES-256, keeping the key, the counter
// and a count of requests in CTR_DRBG_STATE. Init must come first; reseed mixes in new entropy and
// restarts the count, and generate refuses to run once the count passes its limit. All of them go
// through ctr_drbg_update, which replaces both key and counter, so generate ends with it to keep
// earlier output from being recomputed from the later state.
constexpr uint64_t kMaxReseedCount = uint64_t(1) << 48;
constexpr size_t kChunk = 8192;

// Only the last four bytes change and the sum wraps without a carry: ff ff ff ff plus 1 gives 00
// 00 00 00, with the first twelve bytes untouched.
void ctr32_add(uint8_t counter[16], uint32_t n) {
  CRYPTO_store_u32_be(counter + 12, CRYPTO_load_u32_be(counter + 12) + n);
}

// The implementation is chosen again at every key change, by the same rule as the AES interface.
bool drbg_set_key(CTR_DRBG_STATE *drbg, const uint8_t key[32]) {
  const aes_impl_funcs f = aes_impl_funcs_for(aes_select_impl(OPENSSL_ia32cap_P));
  if (f.set_encrypt_key(key, 256, &drbg->ks) != 0) return false;
  drbg->block = f.encrypt;
  // May be null when the chosen implementation has no bulk routine; CTR_DRBG_generate then
  // encrypts block by block.
  drbg->ctr = f.ctr32;
  return true;
}

// Treats both ranges as half-open, so adjacent buffers do not overlap: 48 bytes at 100 and a
// buffer at 148 fail the test 148 < 100 + 48. An empty range overlaps nothing.
bool buffers_overlap(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return a_len != 0 && b_len != 0 && x < y + b_len && y < x + a_len;
}

}  // namespace

extern "C" int ctr_drbg_update(CTR_DRBG_STATE *drbg, const uint8_t *data, size_t data_len) noexcept {
  if (data_len > CTR_DRBG_ENTROPY_LEN) return 0;
  uint8_t temp[CTR_DRBG_ENTROPY_LEN];
  // Three encrypted counter blocks give 48 bytes: the first 32 become the new key and the last 16
  // the new counter. All three must be made under the old key, before drbg_set_key replaces it.
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i += 16) {
    ctr32_add(drbg->counter, 1);
    drbg->block(drbg->counter, temp + i, &drbg->ks);
  }
  // Data shorter than 48 bytes acts as if padded with zeros, and with length 0 the pointer is not
  // read.
  for (size_t i = 0; i < data_len; i++) temp[i] ^= data[i];
  const bool ok = drbg_set_key(drbg, temp);
  OPENSSL_memcpy(drbg->counter, temp + 32, 16);
  OPENSSL_cleanse(temp, sizeof(temp));
  return ok;
}

extern "C" int CTR_DRBG_init(CTR_DRBG_STATE *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                             const uint8_t *personalization, size_t personalization_len) noexcept {
  if (personalization_len > CTR_DRBG_ENTROPY_LEN ||
      buffers_overlap(entropy, CTR_DRBG_ENTROPY_LEN, personalization, personalization_len)) {
    return 0;
  }
  uint8_t seed_material[CTR_DRBG_ENTROPY_LEN];
  OPENSSL_memcpy(seed_material, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < personalization_len; i++) seed_material[i] ^= personalization[i];

  // Instantiate from the all-zero key and counter, as SP 800-90A 10.2.1.3.1 does.
  static const uint8_t kZeroKey[32] = {0};
  OPENSSL_memset(drbg->counter, 0, sizeof(drbg->counter));
  const bool ok = drbg_set_key(drbg, kZeroKey) && ctr_drbg_update(drbg, seed_material, CTR_DRBG_ENTROPY_LEN);
  OPENSSL_cleanse(seed_material, sizeof(seed_material));
  if (!ok) return 0;
  // Counting starts at 1 and rises by one per successful generate, so it is the number of the next
  // request.
  drbg->reseed_counter = 1;
  return 1;
}

extern "C" int CTR_DRBG_reseed(CTR_DRBG_STATE *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                               const uint8_t *additional_data, size_t additional_data_len) noexcept {
  if (additional_data_len > CTR_DRBG_ENTROPY_LEN) return 0;
  uint8_t seed_material[CTR_DRBG_ENTROPY_LEN];
  OPENSSL_memcpy(seed_material, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < additional_data_len; i++) seed_material[i] ^= additional_data[i];
  const int ok = ctr_drbg_update(drbg, seed_material, CTR_DRBG_ENTROPY_LEN);
  OPENSSL_cleanse(seed_material, sizeof(seed_material));
  if (!ok) return 0;
  drbg->reseed_counter = 1;
  return 1;
}

extern "C" int CTR_DRBG_generate(CTR_DRBG_STATE *drbg, uint8_t *out, size_t out_len,
                                 const uint8_t *additional_data, size_t additional_data_len) noexcept {
  if (out_len > CTR_DRBG_MAX_GENERATE_LENGTH || drbg->reseed_counter > kMaxReseedCount) return 0;
  // Additional input longer than 48 bytes fails here, before any output is written.
  if (additional_data_len != 0 && !ctr_drbg_update(drbg, additional_data, additional_data_len)) return 0;

  while (out_len >= AES_BLOCK_SIZE) {
    size_t todo = out_len < kChunk ? out_len : kChunk;
    // Rounds down to whole blocks. For 100 bytes this gives 96, or 6 blocks, and the last 4 bytes
    // are handled after the loop.
    todo &= ~size_t(AES_BLOCK_SIZE - 1);
    const size_t num_blocks = todo / AES_BLOCK_SIZE;
    // The bulk routine XORs its keystream into the input, so zeros make the output the keystream
    // itself.
    OPENSSL_memset(out, 0, todo);
    ctr32_add(drbg->counter, 1);
    if (drbg->ctr != nullptr) {
      drbg->ctr(out, out, num_blocks, &drbg->ks, drbg->counter);
      // The counter must end on the last block used, as it does in the other branch. For 8192
      // bytes, 512 blocks, the step before the call adds 1 and this adds 511.
      ctr32_add(drbg->counter, uint32_t(num_blocks - 1));
    } else {
      for (size_t i = 0; i < todo; i += AES_BLOCK_SIZE) {
        if (i != 0) ctr32_add(drbg->counter, 1);
        drbg->block(drbg->counter, out + i, &drbg->ks);
      }
    }
    out += todo;
    out_len -= todo;
  }
  if (out_len > 0) {
    uint8_t block[AES_BLOCK_SIZE];
    ctr32_add(drbg->counter, 1);
    drbg->block(drbg->counter, block, &drbg->ks);
    OPENSSL_memcpy(out, block, out_len);
    OPENSSL_cleanse(block, sizeof(block));
  }

  // An absent additional input still runs the update, as the empty string.
  if (!ctr_drbg_update(drbg, additional_data, additional_data_len)) return 0;
  drbg->reseed_counter++;
  return 1;
}
