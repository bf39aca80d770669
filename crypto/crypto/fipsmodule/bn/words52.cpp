// Conversions between 64-bit words and the radix 2^52 digits of the IFMA exponentiation route. The
// numbers are read and written as little-endian byte strings, so that only the bytes holding the
// given number of bits are touched; every loop bound depends on the sizes alone.

#include "internal.h"

namespace {

constexpr uint64_t kDigitMask = (uint64_t{1} << 52) - 1;

uint8_t byte_at(const BN_ULONG *words, size_t i) { return uint8_t(words[i / 8] >> (8 * (i % 8))); }

}  // namespace

extern "C" {

void to_words52(BN_ULONG *out, size_t out_len, const BN_ULONG *in, size_t in_bitsize) noexcept {
  const size_t digits = (in_bitsize + 51) / 52;
  LC_ASSERT(out != nullptr && in != nullptr && out_len >= digits);
  const size_t in_bytes = (in_bitsize + 7) / 8;
  for (size_t j = 0; j < digits; j++) {
    // A digit starts at bit 52 j: on a byte boundary or four bits into one; eight bytes cover it.
    const size_t first = 52 * j / 8;
    uint64_t v = 0;
    for (size_t b = 0; b < 8 && first + b < in_bytes; b++) v |= uint64_t(byte_at(in, first + b)) << (8 * b);
    out[j] = (v >> (52 * j % 8)) & kDigitMask;
  }
  for (size_t j = digits; j < out_len; j++) out[j] = 0;
}

void from_words52(BN_ULONG *out, size_t out_bitsize, const BN_ULONG *in) noexcept {
  LC_ASSERT(out != nullptr && in != nullptr);
  const size_t digits = (out_bitsize + 51) / 52;
  const size_t out_bytes = (out_bitsize + 7) / 8;
  for (size_t i = 0; i < (out_bitsize + 63) / 64; i++) out[i] = 0;
  for (size_t i = 0; i < out_bytes; i++) {
    const size_t bit = 8 * i, j = bit / 52, shift = bit % 52;
    uint64_t v = (in[j] & kDigitMask) >> shift;
    // A byte that starts in a digit's last seven bits takes the rest from the next digit.
    if (shift > 44 && j + 1 < digits) v |= (in[j + 1] & kDigitMask) << (52 - shift);
    out[i / 8] |= (v & 0xff) << (8 * (i % 8));
  }
}

}  // extern "C"
