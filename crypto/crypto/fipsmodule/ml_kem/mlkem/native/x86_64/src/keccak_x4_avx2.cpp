// Four Keccak-f[1600] permutations side by side: 256-bit register j holds lane j of the four
// sponges, the state stays interleaved (lane i of sponge s at A[4i + s]) between permutations, and
// the samplers' SHAKE-128 and SHAKE-256 streams absorb and squeeze it directly.

#include <klt_lc/sha3.h>
#include <string.h>

#include "../../../../../../internal.h"
#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

namespace {

// Rotations by whole bytes are one byte shuffle; the others a shift pair.
template <int N>
MLKEM_AVX2_INLINE __m256i rol(__m256i v) {
  // For N = 0 the shift pair would still return v, since a 64-bit lane shifted right by 64 becomes
  // zero; this case only spares the instructions.
  if constexpr (N == 0) {
    return v;
  } else if constexpr (N == 8) {
    // Left by 8 bits: each byte moves up one place and byte 7 wraps to byte 0, so
    // 0x0102030405060708 becomes 0x0203040506070801. The shuffle indexes within each 128-bit half,
    // which is why the 16 indices are given twice.
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0,
                                                   1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14));
  } else if constexpr (N == 56) {
    // Left by 56 is right by 8: byte 0 takes old byte 1 and byte 7 takes old byte 0, so
    // 0x0102030405060708 becomes 0x0801020304050607.
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2,
                                                   3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(v, N), _mm256_srli_epi64(v, 64 - N));
  }
}

}  // namespace

// Two rounds a pass, from a into e and back; each output plane is finished from its five rotated
// lanes before the next is started, so only five of them are live at once.
MLKEM_AVX2 void mlkem_keccak_x4_avx2(uint64_t A[100]) {
  // A round cannot write over its own input here: the lanes of one output plane come from all five
  // input planes, so an early store would destroy lanes that later planes still read. Hence two
  // arrays that swap roles.
  __m256i a[25], e[25];
  __m256i c0, c1, c2, c3, c4, d0, d1, d2, d3, d4, b0, b1, b2, b3, b4;
  // Aligned loads, so A must be 32-byte aligned or they fault. Lane x + 5y of all four states
  // comes from A[4(x + 5y)] onwards.
  for (int i = 0; i < 25; i++) a[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(A + 4 * i));
  // The round count is even, so the final result ends up in a, not e.
  for (int round = 0; round < 24; round += 2) {
    // Theta, first half: c[x] is the parity of column x, the xor of lanes x, x + 5, x + 10, x + 15
    // and x + 20.
    c0 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[0], a[5]), _mm256_xor_si256(a[10], a[15])),
                          a[20]);
    c1 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[1], a[6]), _mm256_xor_si256(a[11], a[16])),
                          a[21]);
    c2 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[2], a[7]), _mm256_xor_si256(a[12], a[17])),
                          a[22]);
    c3 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[3], a[8]), _mm256_xor_si256(a[13], a[18])),
                          a[23]);
    c4 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[4], a[9]), _mm256_xor_si256(a[14], a[19])),
                          a[24]);
    // Theta, second half: d[x] = c[x - 1] ^ rol(c[x + 1], 1) with x taken mod 5, so d0 uses c4 and
    // c1.
    d0 = _mm256_xor_si256(c4, rol<1>(c1));
    d1 = _mm256_xor_si256(c0, rol<1>(c2));
    d2 = _mm256_xor_si256(c1, rol<1>(c3));
    d3 = _mm256_xor_si256(c2, rol<1>(c4));
    d4 = _mm256_xor_si256(c3, rol<1>(c0));
    // Theta's d is applied as each lane is fetched, together with the rho rotation and the pi
    // move, so a itself stays unmodified. The d index is always the source lane's index mod 5,
    // e.g. a[18] takes d3.
    b0 = rol<0>(_mm256_xor_si256(a[0], d0));
    b1 = rol<44>(_mm256_xor_si256(a[6], d1));
    b2 = rol<43>(_mm256_xor_si256(a[12], d2));
    b3 = rol<21>(_mm256_xor_si256(a[18], d3));
    b4 = rol<14>(_mm256_xor_si256(a[24], d4));
    // Chi: andnot complements its first operand, giving b0 ^ (~b1 & b2). The operand order
    // matters, as swapping the two would compute a different function.
    e[0] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    e[1] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    e[2] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    e[3] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    e[4] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    // Iota touches lane 0 alone; the same round constant is broadcast to all four states. This
    // half of the pass uses the even-numbered constants.
    e[0] = _mm256_xor_si256(e[0], _mm256_set1_epi64x(static_cast<long long>(KLTLC_keccak_iotas[round])));
    // The sources of a plane step one column right and one row down, both wrapping at 5: after
    // a[9] (column 4, row 1) comes a[10] (column 0, row 2), then a[16] and a[22].
    b0 = rol<28>(_mm256_xor_si256(a[3], d3));
    b1 = rol<20>(_mm256_xor_si256(a[9], d4));
    b2 = rol<3>(_mm256_xor_si256(a[10], d0));
    b3 = rol<45>(_mm256_xor_si256(a[16], d1));
    b4 = rol<61>(_mm256_xor_si256(a[22], d2));
    e[5] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    e[6] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    e[7] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    e[8] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    e[9] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    // Plane 2 starts from a[1]; its column wrap falls between a[19] and a[20].
    b0 = rol<1>(_mm256_xor_si256(a[1], d1));
    b1 = rol<6>(_mm256_xor_si256(a[7], d2));
    b2 = rol<25>(_mm256_xor_si256(a[13], d3));
    b3 = rol<8>(_mm256_xor_si256(a[19], d4));
    b4 = rol<18>(_mm256_xor_si256(a[20], d0));
    e[10] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    e[11] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    e[12] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    e[13] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    e[14] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    // Plane 3 starts from a[4], so the wrap comes at once, to a[5].
    b0 = rol<27>(_mm256_xor_si256(a[4], d4));
    b1 = rol<36>(_mm256_xor_si256(a[5], d0));
    b2 = rol<10>(_mm256_xor_si256(a[11], d1));
    b3 = rol<15>(_mm256_xor_si256(a[17], d2));
    b4 = rol<56>(_mm256_xor_si256(a[23], d3));
    e[15] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    e[16] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    e[17] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    e[18] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    e[19] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    // Plane 4 starts from a[2] and wraps from a[14] to a[15].
    b0 = rol<62>(_mm256_xor_si256(a[2], d2));
    b1 = rol<55>(_mm256_xor_si256(a[8], d3));
    b2 = rol<39>(_mm256_xor_si256(a[14], d4));
    b3 = rol<41>(_mm256_xor_si256(a[15], d0));
    b4 = rol<2>(_mm256_xor_si256(a[21], d1));
    e[20] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    e[21] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    e[22] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    e[23] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    e[24] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    // The second round is the first with a and e exchanged. The parities must be taken afresh from
    // e, and the source indices and rotation counts have to stay identical to those above.
    c0 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e[0], e[5]), _mm256_xor_si256(e[10], e[15])),
                          e[20]);
    c1 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e[1], e[6]), _mm256_xor_si256(e[11], e[16])),
                          e[21]);
    c2 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e[2], e[7]), _mm256_xor_si256(e[12], e[17])),
                          e[22]);
    c3 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e[3], e[8]), _mm256_xor_si256(e[13], e[18])),
                          e[23]);
    c4 = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(e[4], e[9]), _mm256_xor_si256(e[14], e[19])),
                          e[24]);
    d0 = _mm256_xor_si256(c4, rol<1>(c1));
    d1 = _mm256_xor_si256(c0, rol<1>(c2));
    d2 = _mm256_xor_si256(c1, rol<1>(c3));
    d3 = _mm256_xor_si256(c2, rol<1>(c4));
    d4 = _mm256_xor_si256(c3, rol<1>(c0));
    // From here a is overwritten plane by plane; nothing in this round reads the old a any more.
    b0 = rol<0>(_mm256_xor_si256(e[0], d0));
    b1 = rol<44>(_mm256_xor_si256(e[6], d1));
    b2 = rol<43>(_mm256_xor_si256(e[12], d2));
    b3 = rol<21>(_mm256_xor_si256(e[18], d3));
    b4 = rol<14>(_mm256_xor_si256(e[24], d4));
    a[0] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    a[1] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    a[2] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    a[3] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    a[4] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    // The odd-numbered constant belongs to this second round of the pass.
    a[0] = _mm256_xor_si256(a[0], _mm256_set1_epi64x(static_cast<long long>(KLTLC_keccak_iotas[round + 1])));
    b0 = rol<28>(_mm256_xor_si256(e[3], d3));
    b1 = rol<20>(_mm256_xor_si256(e[9], d4));
    b2 = rol<3>(_mm256_xor_si256(e[10], d0));
    b3 = rol<45>(_mm256_xor_si256(e[16], d1));
    b4 = rol<61>(_mm256_xor_si256(e[22], d2));
    a[5] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    a[6] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    a[7] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    a[8] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    a[9] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    b0 = rol<1>(_mm256_xor_si256(e[1], d1));
    b1 = rol<6>(_mm256_xor_si256(e[7], d2));
    b2 = rol<25>(_mm256_xor_si256(e[13], d3));
    b3 = rol<8>(_mm256_xor_si256(e[19], d4));
    b4 = rol<18>(_mm256_xor_si256(e[20], d0));
    a[10] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    a[11] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    a[12] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    a[13] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    a[14] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    b0 = rol<27>(_mm256_xor_si256(e[4], d4));
    b1 = rol<36>(_mm256_xor_si256(e[5], d0));
    b2 = rol<10>(_mm256_xor_si256(e[11], d1));
    b3 = rol<15>(_mm256_xor_si256(e[17], d2));
    b4 = rol<56>(_mm256_xor_si256(e[23], d3));
    a[15] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    a[16] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    a[17] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    a[18] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    a[19] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
    b0 = rol<62>(_mm256_xor_si256(e[2], d2));
    b1 = rol<55>(_mm256_xor_si256(e[8], d3));
    b2 = rol<39>(_mm256_xor_si256(e[14], d4));
    b3 = rol<41>(_mm256_xor_si256(e[15], d0));
    b4 = rol<2>(_mm256_xor_si256(e[21], d1));
    a[20] = _mm256_xor_si256(b0, _mm256_andnot_si256(b1, b2));
    a[21] = _mm256_xor_si256(b1, _mm256_andnot_si256(b2, b3));
    a[22] = _mm256_xor_si256(b2, _mm256_andnot_si256(b3, b4));
    a[23] = _mm256_xor_si256(b3, _mm256_andnot_si256(b4, b0));
    a[24] = _mm256_xor_si256(b4, _mm256_andnot_si256(b0, b1));
  }
  // Written back in the same interleaved layout, so the state can be squeezed or permuted again
  // without conversion.
  for (int i = 0; i < 25; i++) _mm256_store_si256(reinterpret_cast<__m256i *>(A + 4 * i), a[i]);
}

// Sets up four sponges with one padded block each. All 25 lanes are overwritten, so A needs no
// prior clearing, but nothing is permuted here: the squeeze below runs the first permutation. The
// four inputs share one length, and r is the rate in bytes.
MLKEM_AVX2 void mlkem_shake_x4_absorb_once_avx2(uint64_t A[100], const uint8_t *const in[4], size_t inlen,
                                                size_t r, uint8_t pad) {
  // The samplers' inputs (a 32-byte seed and one or two index bytes) fill four lanes and part of a
  // fifth, which also takes the padding byte. Lanes are written whole, as the permutation reads
  // them, so its loads never wait on narrower stores.
  LC_ASSERT(inlen >= 32 && inlen < 40 && r <= 168);
  uint64_t tail[4];
  for (int s = 0; s < 4; s++) {
    // The padding byte goes right behind the message. With inlen = 34 it is shifted by 16, above
    // in[s][32] in bits 0..7 and in[s][33] in bits 8..15; with inlen = 32 it is byte 0 and the
    // loop below adds nothing. At inlen = 40 the shift would be by 64, which is undefined, hence
    // the strict bound.
    tail[s] = static_cast<uint64_t>(pad) << (8 * (inlen - 32));
    for (size_t i = 32; i < inlen; i++) tail[s] |= static_cast<uint64_t>(in[s][i]) << (8 * (i - 32));
  }
  for (int i = 0; i < 4; i++) {
    // setr puts its first argument in the lowest element, so sponge s lands at A[4i + s].
    const __m256i lane = _mm256_setr_epi64x(static_cast<long long>(CRYPTO_load_u64_le(in[0] + 8 * i)),
                                            static_cast<long long>(CRYPTO_load_u64_le(in[1] + 8 * i)),
                                            static_cast<long long>(CRYPTO_load_u64_le(in[2] + 8 * i)),
                                            static_cast<long long>(CRYPTO_load_u64_le(in[3] + 8 * i)));
    _mm256_store_si256(reinterpret_cast<__m256i *>(A + 4 * i), lane);
  }
  // Lane 4, the one holding the message's end and the padding byte.
  _mm256_store_si256(reinterpret_cast<__m256i *>(A + 16),
                     _mm256_setr_epi64x(static_cast<long long>(tail[0]), static_cast<long long>(tail[1]),
                                        static_cast<long long>(tail[2]), static_cast<long long>(tail[3])));
  // Index of the last lane inside the rate: 20 for r = 168, 16 for r = 136.
  const size_t last = r / 8 - 1;
  for (size_t i = 5; i < 25; i++) {
    // The closing padding bit is the top bit of byte r - 1, which is the top bit of that lane in
    // little-endian order. The other lanes, including the capacity beyond the rate, are zero.
    const __m256i v = i == last ? _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull))
                                : _mm256_setzero_si256();
    _mm256_store_si256(reinterpret_cast<__m256i *>(A + 4 * i), v);
  }
}

// Writes nblocks * r bytes to each output. Because the permutation precedes each block, the first
// call after absorbing starts the stream and a later call on the untouched state continues with
// the next block. With nblocks = 0 neither A nor the outputs change.
MLKEM_AVX2 void mlkem_shake_x4_squeezeblocks_avx2(uint64_t A[100], uint8_t *const out[4], size_t nblocks,
                                                  size_t r) {
  const size_t lanes = r / 8;
  for (size_t b = 0; b < nblocks; b++) {
    mlkem_keccak_x4_avx2(A);
    const size_t at = b * r;
    size_t j = 0;
    // Four lanes of four sponges are transposed at a time, 32 bytes per output. A rate of 168 has
    // 21 lanes: five such passes and one lane left over.
    for (; j + 4 <= lanes; j += 4) {
      const __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(A + 4 * j));
      const __m256i v1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(A + 4 * j + 4));
      const __m256i v2 = _mm256_load_si256(reinterpret_cast<const __m256i *>(A + 4 * j + 8));
      const __m256i v3 = _mm256_load_si256(reinterpret_cast<const __m256i *>(A + 4 * j + 12));
      // Unpacking works within 128-bit halves: t0 gets lanes j and j + 1 of sponge 0 in its low
      // half and of sponge 2 in its high half. t1 holds the same for sponges 1 and 3, while t2 and
      // t3 repeat this for lanes j + 2 and j + 3.
      const __m256i t0 = _mm256_unpacklo_epi64(v0, v1), t1 = _mm256_unpackhi_epi64(v0, v1);
      const __m256i t2 = _mm256_unpacklo_epi64(v2, v3), t3 = _mm256_unpackhi_epi64(v2, v3);
      // Selector 0x20 joins the two low halves (sponges 0 and 1), 0x31 the two high halves
      // (sponges 2 and 3).
      avx2::storeu(out[0] + at + 8 * j, _mm256_permute2x128_si256(t0, t2, 0x20));
      avx2::storeu(out[1] + at + 8 * j, _mm256_permute2x128_si256(t1, t3, 0x20));
      avx2::storeu(out[2] + at + 8 * j, _mm256_permute2x128_si256(t0, t2, 0x31));
      avx2::storeu(out[3] + at + 8 * j, _mm256_permute2x128_si256(t1, t3, 0x31));
    }
    // Leftover lanes go one by one, which keeps the writes within the block: for r = 168, lane 20
    // fills bytes 160..167.
    for (; j < lanes; j++)
      for (int s = 0; s < 4; s++) CRYPTO_store_u64_le(out[s] + at + 8 * j, A[4 * j + s]);
  }
}

}  // namespace klt_lc::mlkem
