// SHA-3 and SHAKE sponges over the Keccak permutation.

#include <klt_lc/sha3.h>

#include "../../internal.h"

// Runs fixed-length SHA-3 and variable-length SHAKE over one context. An init call clears the
// lanes and sets the rate and pad byte, updates absorb whole blocks and park the remainder in buf,
// and the output calls pad once before squeezing. After that the state field refuses further
// input. Only SHAKE_Squeeze can be called repeatedly for more output.
extern "C" int SHA3_Init(SHA3_STATE *ctx, size_t bit_len) noexcept {
  if (ctx == nullptr) return 0;
  if (bit_len != 224 && bit_len != 256 && bit_len != 384 && bit_len != 512) return 0;
  OPENSSL_memset(ctx->A, 0, sizeof(ctx->A));
  ctx->buffered = 0;
  // The capacity is twice the digest size: 256 bits gives (1600 - 512) / 8 = 136 bytes per block.
  ctx->block_size = (1600 - 2 * bit_len) / 8;
  ctx->md_size = bit_len / 8;
  ctx->pad = SHA3_PAD_CHAR;
  ctx->state = KECCAK1600_STATE_ABSORB;
  return 1;
}

extern "C" int SHAKE_Init(SHA3_STATE *ctx, size_t block_size) noexcept {
  if (ctx == nullptr) return 0;
  if (block_size != SHAKE128_BLOCKSIZE && block_size != SHAKE256_BLOCKSIZE) return 0;
  OPENSSL_memset(ctx->A, 0, sizeof(ctx->A));
  ctx->md_size = 0;
  ctx->buffered = 0;
  ctx->block_size = block_size;
  ctx->pad = SHAKE_PAD_CHAR;
  ctx->state = KECCAK1600_STATE_ABSORB;
  return 1;
}

extern "C" int FIPS202_Update(SHA3_STATE *ctx, const void *in_data, size_t len) noexcept {
  if (ctx->state == KECCAK1600_STATE_SQUEEZE || ctx->state == KECCAK1600_STATE_FINAL) return 0;
  const size_t r = ctx->block_size;
  // A wiped (zero-rate) state is refused: it could never consume its input.
  if (r == 0 || r > SHA3_MAX_BLOCKSIZE) return 0;
  const uint8_t *data = static_cast<const uint8_t *>(in_data);
  size_t num = ctx->buffered;
  if (num != 0) {
    const size_t rem = r - num;
    if (len < rem) {
      memcpy(ctx->buf + num, data, len);
      ctx->buffered += len;
      return 1;
    }
    memcpy(ctx->buf + num, data, rem);
    data += rem;
    len -= rem;
    Keccak1600_Absorb(ctx->A, ctx->buf, r, r);
    ctx->buffered = 0;
  }
  // Whole blocks are absorbed straight from the caller's memory; the tail left over is under r
  // bytes, so buffered stays below r between calls.
  size_t rem = len;
  if (len >= r) rem = Keccak1600_Absorb(ctx->A, data, len, r);
  if (rem != 0) memcpy(ctx->buf, data + len - rem, rem);
  ctx->buffered = rem;
  return 1;
}

extern "C" int FIPS202_Finalize(SHA3_STATE *ctx) noexcept {
  if (ctx->state == KECCAK1600_STATE_SQUEEZE || ctx->state == KECCAK1600_STATE_FINAL) return 0;
  const size_t r = ctx->block_size;
  if (r == 0 || r > SHA3_MAX_BLOCKSIZE) return 0;
  const size_t num = ctx->buffered;
  memset(ctx->buf + num, 0, r - num);
  ctx->buf[num] = ctx->pad;
  // OR rather than assignment: with num == r - 1 the pad byte sits in this same position and must
  // survive.
  ctx->buf[r - 1] |= 0x80;
  Keccak1600_Absorb(ctx->A, ctx->buf, r, r);
  ctx->buffered = 0;
  return 1;
}

extern "C" int SHA3_Final(uint8_t *md, SHA3_STATE *ctx) noexcept {
  if (md == nullptr || ctx == nullptr) return 0;
  if (ctx->md_size == 0) return 1;
  if (!FIPS202_Finalize(ctx)) return 0;
  // The state doubles as the padded flag, where nonzero means permute before the first block.
  // Finalize has already permuted.
  Keccak1600_Squeeze(ctx->A, md, ctx->md_size, ctx->block_size, ctx->state);
  ctx->state = KECCAK1600_STATE_FINAL;
  return 1;
}

extern "C" int SHAKE_Final(uint8_t *md, SHA3_STATE *ctx, size_t len) noexcept {
  if (md == nullptr || ctx == nullptr) return 0;
  ctx->md_size = len;
  if (len == 0) return 1;
  if (!FIPS202_Finalize(ctx)) return 0;
  Keccak1600_Squeeze(ctx->A, md, len, ctx->block_size, ctx->state);
  ctx->state = KECCAK1600_STATE_FINAL;
  return 1;
}

extern "C" int SHAKE_Squeeze(uint8_t *md, SHA3_STATE *ctx, size_t len) noexcept {
  if (md == nullptr || ctx == nullptr) return 0;
  ctx->md_size = len;
  if (len == 0) return 1;
  if (ctx->state == KECCAK1600_STATE_FINAL) return 0;
  if (ctx->state == KECCAK1600_STATE_ABSORB && !FIPS202_Finalize(ctx)) return 0;
  const size_t r = ctx->block_size;
  if (r == 0 || r > SHA3_MAX_BLOCKSIZE) return 0;

  if (ctx->buffered != 0) {
    // While squeezing, buffered counts unread output at the end of buf, no longer pending input;
    // Finalize zeroed it in between.
    const uint8_t *avail = ctx->buf + r - ctx->buffered;
    if (ctx->buffered >= len) {
      memcpy(md, avail, len);
      ctx->buffered -= len;
      return 1;
    }
    memcpy(md, avail, ctx->buffered);
    md += ctx->buffered;
    len -= ctx->buffered;
    ctx->buffered = 0;
  }
  if (len > r) {
    const size_t whole = len - len % r;
    Keccak1600_Squeeze(ctx->A, md, whole, r, ctx->state);
    ctx->state = KECCAK1600_STATE_SQUEEZE;
    md += whole;
    len -= whole;
  }
  if (len != 0) {
    // A full block is produced even for a short tail, so later calls can continue the stream. With
    // r = 168 and len = 200, 168 bytes go out directly, 32 come from buf and 136 stay buffered.
    Keccak1600_Squeeze(ctx->A, ctx->buf, r, r, ctx->state);
    memcpy(md, ctx->buf, len);
    ctx->buffered = r - len;
    ctx->state = KECCAK1600_STATE_SQUEEZE;
  }
  return 1;
}
