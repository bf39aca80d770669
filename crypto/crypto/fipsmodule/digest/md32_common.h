// The absorb and closing steps shared by the hashes with 64-byte blocks of 32-bit words.
#pragma once

#include "../../internal.h"

// Buffers input into 64-byte blocks, counts its length in bits and feeds full blocks to a hash's
// own compression function. Update may be called repeatedly; final pads what it left pending. The
// state, block and counters belong to the caller.
typedef void (*crypto_md32_block_func)(uint32_t *state, const uint8_t *data, size_t num_blocks);

static inline void crypto_md32_update(crypto_md32_block_func block_func, uint32_t *h, uint8_t *block,
                                      uint32_t *pending, uint32_t *bits_hi, uint32_t *bits_lo,
                                      const uint8_t *in, size_t len) {
  const size_t block_size = 64;
  if (len == 0) return;

  const uint32_t lo = *bits_lo + (uint32_t(len) << 3);
  // A wrapped low word carries into the high one; the top three bits that the shift drops come
  // back through len >> 29.
  if (lo < *bits_lo) (*bits_hi)++;
  *bits_hi += uint32_t(len >> 29);
  *bits_lo = lo;

  size_t n = *pending;
  if (n != 0) {
    // Testing len alone first keeps n + len from overflowing.
    if (len < block_size && n + len < block_size) {
      OPENSSL_memcpy(block + n, in, len);
      *pending += uint32_t(len);
      return;
    }
    const size_t take = block_size - n;
    OPENSSL_memcpy(block + n, in, take);
    block_func(h, block, 1);
    *pending = 0;
    OPENSSL_memset(block, 0, block_size);
    in += take;
    len -= take;
  }

  n = len / block_size;
  if (n > 0) {
    block_func(h, in, n);
    n *= block_size;
    in += n;
    len -= n;
  }

  if (len != 0) {
    *pending = uint32_t(len);
    OPENSSL_memcpy(block, in, len);
  }
}

static inline void crypto_md32_final(crypto_md32_block_func block_func, uint32_t *h, uint8_t *block,
                                     uint32_t *pending, uint32_t bits_hi, uint32_t bits_lo,
                                     int is_big_endian) {
  const size_t block_size = 64;
  size_t n = *pending;
  LC_ASSERT(n < block_size);
  block[n] = 0x80;
  n++;
  // The length needs the last 8 bytes. With 55 bytes pending, n is 56 and it still fits; with 56,
  // n is 57, so this block is zero-filled and compressed, and the length goes into another.
  if (n > block_size - 8) {
    OPENSSL_memset(block + n, 0, block_size - n);
    n = 0;
    block_func(h, block, 1);
  }
  OPENSSL_memset(block + n, 0, block_size - 8 - n);

  if (is_big_endian) {
    CRYPTO_store_u32_be(block + block_size - 8, bits_hi);
    CRYPTO_store_u32_be(block + block_size - 4, bits_lo);
  } else {
    CRYPTO_store_u32_le(block + block_size - 8, bits_lo);
    CRYPTO_store_u32_le(block + block_size - 4, bits_hi);
  }
  block_func(h, block, 1);
  *pending = 0;
  OPENSSL_memset(block, 0, block_size);
}
