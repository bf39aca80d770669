// The whole-message ChaCha20-Poly1305 passes written once over a vector-width backend. The
// including file defines CP_TARGET (the target attribute of the backend), then includes this file
// inside a namespace of its own after `using W = <backend>;`, so each width gets its own copy.
//
// A unit is what one set of four rows holds: one block for 128-bit rows, a pair of consecutive
// blocks for 256-bit rows. The backend W supplies:
//   V, Rows                             the row type, and the four rows of a unit
//   kBytes                              bytes of keystream per unit (64 or 128)
//   kShortPairs                         whether messages of up to 2 units - 64 bytes use two units
//   kOpenRestPer, kSealRestPer          most blocks hashed per double round in the open and the
//                                       seal remainders
//   load, store, add, xor_, rotl16, rotl8, rotl<n>, shuffle32<imm>   row operations
//   rows(data)                          the rows of the first unit from the argument block
//   counter(d, i)                       counter row d, i units on
//   xor_unit(out, in, rows)             a unit's keystream applied to kBytes bytes, in block order
//   keep_unit(dst, rows)                a unit's keystream stored as kBytes bytes, in block order
//   key(rs, rows)                       clamped r, then s, from block 0 of the unit
//   xor_after_key(out, in, rows)        the keystream of the unit's blocks after block 0 applied
//   end()                               clears what the vector state leaves behind
//   kPasses, passes(...)                whether main passes go to a kernel of eight blocks, and
//                                       that kernel (chacha20_poly1305_pass_avx2's arguments)
//   counter_word(d)                     the block counter of the first block of counter row d
//
// Several units are kept as arrays indexed only by template constants (folds over an index
// sequence), so the compiler can hold every row in a register.

#if !defined(CP_TARGET)
#error "define CP_TARGET before including chacha20_poly1305_body.h"
#endif

using V = typename W::V;
constexpr size_t kBytes = W::kBytes;

using Rows = typename W::Rows;

template <int N>
struct Units {
  Rows r[N];
};

CP_TARGET CP_INLINE void quarter(Rows &x) {
  x.a = W::add(x.a, x.b);
  x.d = W::rotl16(W::xor_(x.d, x.a));
  x.c = W::add(x.c, x.d);
  x.b = W::template rotl<12>(W::xor_(x.b, x.c));
  x.a = W::add(x.a, x.b);
  x.d = W::rotl8(W::xor_(x.d, x.a));
  x.c = W::add(x.c, x.d);
  x.b = W::template rotl<7>(W::xor_(x.b, x.c));
}

// Rotates rows b, c, d so that the diagonals line up as columns (and back with the inverse).
template <int B, int C, int D>
CP_TARGET CP_INLINE void shuffle(Rows &x) {
  x.b = W::template shuffle32<B>(x.b);
  x.c = W::template shuffle32<C>(x.c);
  x.d = W::template shuffle32<D>(x.d);
}

template <int N, int... I>
CP_TARGET CP_INLINE void start(Units<N> &x, const Rows &r, std::integer_sequence<int, I...>) {
  ((x.r[I] = Rows{r.a, r.b, r.c, W::counter(r.d, I)}), ...);
}

// The column half (a quarter round on each column, then the rows turned so that the diagonals
// line up) or the diagonal half (and the rows turned back) of a double round, on units From.. of x.
template <int From, int N, int... I>
CP_TARGET CP_INLINE void column_half(Units<N> &x, std::integer_sequence<int, I...>) {
  (quarter(x.r[From + I]), ...);
  (shuffle<0x39, 0x4e, 0x93>(x.r[From + I]), ...);
}
template <int From, int N, int... I>
CP_TARGET CP_INLINE void diagonal_half(Units<N> &x, std::integer_sequence<int, I...>) {
  (quarter(x.r[From + I]), ...);
  (shuffle<0x93, 0x4e, 0x39>(x.r[From + I]), ...);
}

// One double round hashing k pending blocks, on at most two units at a time: more rows than
// registers would go through memory.
template <int N>
CP_TARGET CP_INLINE void double_round(Units<N> &x, Poly &p, Pending &q, size_t k) {
  constexpr int lo = N < 2 ? N : 2;
  hash_pending(p, q, (k + 1) / 2);
  column_half<0>(x, Seq<lo>{});
  diagonal_half<0>(x, Seq<lo>{});
  hash_pending(p, q, k / 2);
  if constexpr (N > 2) {
    column_half<2>(x, Seq<N - 2>{});
    diagonal_half<2>(x, Seq<N - 2>{});
  }
}

template <int N, int... I>
CP_TARGET CP_INLINE void feed_forward(Units<N> &x, const Rows &r, std::integer_sequence<int, I...>) {
  ((x.r[I].a = W::add(x.r[I].a, r.a), x.r[I].b = W::add(x.r[I].b, r.b), x.r[I].c = W::add(x.r[I].c, r.c),
    x.r[I].d = W::add(x.r[I].d, W::counter(r.d, I))),
   ...);
}

// N units from counter row r.d on, which then advances past them. The ten double rounds hash
// pending ciphertext: at most max_per blocks in each, spread towards the last ones; what does not
// fit stays in q.
template <int N>
CP_TARGET CP_INLINE Units<N> units(Rows &r, Poly &p, Pending &q, size_t max_per) {
  Units<N> x;
  start(x, r, Seq<N>{});
  const size_t t = q.blocks < 10 * max_per ? q.blocks : 10 * max_per;
  const size_t per = t / 10, extra = t % 10;
  for (size_t i = 0; i < 10; i++) double_round(x, p, q, per + (i >= 10 - extra));
  feed_forward(x, r, Seq<N>{});
  r.d = W::counter(r.d, N);
  return x;
}

// The main pass: four units, hashing Blocks blocks from h: up to three in each double round, at
// fixed places between the halves so that the scalar work runs beside the vector work, and any
// others after the rounds.
template <size_t Blocks>
CP_TARGET CP_INLINE Units<4> main_pass(Rows &r, Poly &p, const uint8_t *h) {
  constexpr size_t during = Blocks < 30 ? Blocks : 30;
  constexpr size_t per = during / 10, extra = during % 10;
  Units<4> x;
  start(x, r, Seq<4>{});
  for (size_t i = 0; i < 10; i++) {
    const size_t k = per + (i < extra);
    if (k > 0) poly_block(p, h), h += 16;
    column_half<0>(x, Seq<2>{});
    if (k > 1) poly_block(p, h), h += 16;
    diagonal_half<0>(x, Seq<2>{});
    column_half<2>(x, Seq<2>{});
    if (k > 2) poly_block(p, h), h += 16;
    diagonal_half<2>(x, Seq<2>{});
  }
  poly_blocks(p, h, Blocks - during);
  feed_forward(x, r, Seq<4>{});
  r.d = W::counter(r.d, 4);
  return x;
}

// Units From..To-1 enciphered into out, in order.
template <int From, int To, int N, int... I>
CP_TARGET CP_INLINE void xor_range(uint8_t *out, const uint8_t *in, const Units<N> &x,
                                   std::integer_sequence<int, I...>) {
  (W::xor_unit(out + kBytes * I, in + kBytes * I, x.r[From + I]), ...);
}
template <int From, int To, int N>
CP_TARGET CP_INLINE void xor_range(uint8_t *out, const uint8_t *in, const Units<N> &x) {
  xor_range<From, To>(out, in, x, Seq<To - From>{});
}

// Units From..N-1 as keystream in f.buf from offset at.
template <int From, int N, int... I>
CP_TARGET CP_INLINE void keep_units(Frame &f, size_t at, const Units<N> &x,
                                    std::integer_sequence<int, I...>) {
  (W::keep_unit(f.buf + at + kBytes * I, x.r[From + I]), ...);
  if (f.ks_used < at + kBytes * (N - From)) f.ks_used = at + kBytes * (N - From);
}

// Units From..N-1 as the keystream that f.ks() starts.
template <int From, int N>
CP_TARGET CP_INLINE void keep(Frame &f, const Units<N> &x) {
  keep_units<From>(f, Frame::kKeyBlock, x, Seq<N - From>{});
}

// All units stored from the start of f.buf, so that the keystream f.ks() starts with block 1.
template <int N>
CP_TARGET CP_INLINE void keep_after_key(Frame &f, const Units<N> &x) {
  keep_units<0>(f, 0, x, Seq<N>{});
}

template <int N>
CP_TARGET CP_INLINE void key(Frame &f, const Units<N> &x) {
  W::key(f.rs, x.r[0]);
  poly_init(f.p, f.rs);
}

// The kernels' state: key and nonce from data, the block counter, the accumulator of f.
CP_TARGET CP_INLINE CHACHA20_POLY1305_PASS_STATE &pass_state(Frame &f, const uint8_t *data,
                                                             uint32_t counter) {
  CHACHA20_POLY1305_PASS_STATE &st = f.pass;
  memcpy(st.words, data, sizeof(st.words));
  st.words[8] = counter;
  st.h[0] = f.p.h0, st.h[1] = f.p.h1, st.h[2] = f.p.h2;
  st.r0 = f.p.r0, st.r1 = f.p.r1, st.s1 = f.p.s1;
  return st;
}

// After n passes of eight blocks: the accumulator back into f, r's counter past the blocks.
CP_TARGET CP_INLINE void after_passes(Frame &f, Rows &r, size_t n) {
  f.p.h0 = f.pass.h[0], f.p.h1 = f.pass.h[1], f.p.h2 = f.pass.h[2];
  r.d = W::counter(r.d, int(4 * n));
}

// `n` main passes by the backend's kernel.
CP_TARGET CP_INLINE void run_passes(Frame &f, Rows &r, const uint8_t *data, uint8_t *out, const uint8_t *in,
                                    size_t n, const uint8_t *hash, int seal) {
  W::passes(out, in, n, hash, &pass_state(f, data, W::counter_word(r.d)), seal);
  after_passes(f, r, n);
}

// Eight blocks of keystream into f.buf from byte `at` on, hashing `blocks` blocks from hash.
CP_TARGET CP_INLINE void run_keystream(Frame &f, Rows &r, const uint8_t *data, size_t at, const uint8_t *hash,
                                       size_t blocks) {
  W::keystream(f.buf + at, hash, blocks, &pass_state(f, data, W::counter_word(r.d)));
  after_passes(f, r, 1);
  if (f.ks_used < at + 4 * kBytes) f.ks_used = at + 4 * kBytes;
}

// Short messages: key and keystream from one set of rounds.
template <int N>
CP_TARGET CP_INLINE void short_message(Frame &f, Rows &r, const uint8_t *ad, size_t ad_len) {
  Pending none{nullptr, 0};
  Units<N> x = units<N>(r, f.p, none, 0);
  key(f, x);
  poly_hash_ad_internal(f.p, ad, ad_len);
  keep_after_key(f, x);
}

// Open remainder of 1 to 4 units' bytes in N units.
template <int N>
CP_TARGET void open_rest(Frame &f, Rows &r, uint8_t *out, const uint8_t *in, size_t len) {
  Pending q{in, len / 16};
  Poly hot = f.p;  // a copy whose address never escapes stays in registers
  Units<N> x = units<N>(r, hot, q, W::kOpenRestPer);
  hash_pending(hot, q, q.blocks);
  f.p = hot;
  keep<0>(f, x);
  open_final(f.p, out, in, len, f.ks(), true);
}

// Seal remainder of 1 to 4 units' bytes in N units; the rounds hash what is pending.
template <int N>
CP_TARGET void seal_rest(Frame &f, Rows &r, uint8_t *out, const uint8_t *in, size_t len, Pending q,
                         CHACHA20_POLY1305_SEAL_DATA *data) {
  Poly hot = f.p;
  Units<N> x = units<N>(r, hot, q, W::kSealRestPer);
  hash_pending(hot, q, q.blocks);
  xor_range<0, N - 1>(out, in, x);
  poly_blocks(hot, out, (N - 1) * kBytes / 16);
  f.p = hot;
  keep<N - 1>(f, x);
  seal_final(f.p, out + kBytes * (N - 1), in + kBytes * (N - 1), len - kBytes * (N - 1), f.ks(), data);
}

// Open of a message of more than three units' bytes by the kernels, once the key unit has run: the
// passes start with the message at block 1 (which the key unit computed too), so that a message
// of whole passes needs nothing else; a rest of more than two units takes the keystream pass,
// a shorter one the units of its size.
[[maybe_unused]] CP_TARGET void open_by_passes(Frame &f, Rows &r, const uint8_t *data, uint8_t *out,
                                               const uint8_t *in, size_t len) {
  CHACHA20_POLY1305_PASS_STATE &st = pass_state(f, data, W::counter_word(r.d) - uint32_t(kBytes / 64 - 1));
  if (const size_t n = len / (4 * kBytes); n != 0) {
    W::passes(out, in, n, in, &st, 0);
    len -= 4 * kBytes * n, in += 4 * kBytes * n, out += 4 * kBytes * n;
  }
  if (len > 2 * kBytes) {
    W::keystream(f.ks(), in, len / 16, &st);
    f.ks_used = Frame::kKeyBlock + 4 * kBytes;
  }
  f.p.h0 = st.h[0], f.p.h1 = st.h[1], f.p.h2 = st.h[2];
  r = W::rows(reinterpret_cast<const uint8_t *>(st.words));
  if (len > 2 * kBytes) {
    open_final(f.p, out, in, len, f.ks(), true);
  } else if (len > kBytes) {
    open_rest<2>(f, r, out, in, len);
  } else if (len > 0) {
    open_rest<1>(f, r, out, in, len);
  }
}

CP_TARGET void open(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
                    CHACHA20_POLY1305_OPEN_DATA *data) {
  Frame f;
  Rows r = W::rows(reinterpret_cast<const uint8_t *>(data));
  if (W::kShortPairs && in_len <= 2 * kBytes - 64) {
    short_message<2>(f, r, ad, ad_len);
    open_final(f.p, out, in, in_len, f.ks(), false);
  } else if (in_len <= 3 * kBytes - 64) {
    short_message<3>(f, r, ad, ad_len);
    open_final(f.p, out, in, in_len, f.ks(), false);
  } else {
    Pending none{nullptr, 0};
    Units<1> k = units<1>(r, f.p, none, 0);
    key(f, k);
    poly_hash_ad_internal(f.p, ad, ad_len);
    if constexpr (W::kPasses) {
      open_by_passes(f, r, reinterpret_cast<const uint8_t *>(data), out, in, in_len);
    } else {
      // The blocks of the first unit after the key block (none for 128-bit rows).
      constexpr size_t head = kBytes - 64;
      poly_blocks(f.p, in, head / 16);
      W::xor_after_key(out, in, k.r[0]);
      size_t rest = in_len - head;
      in += head, out += head;
      // Each four-unit chunk is hashed during its own rounds, before it is overwritten.
      Poly hot = f.p;
      Rows hr = r;
      for (; rest >= 4 * kBytes; rest -= 4 * kBytes, in += 4 * kBytes, out += 4 * kBytes) {
        Units<4> x = main_pass<4 * kBytes / 16>(hr, hot, in);
        xor_range<0, 4>(out, in, x);
      }
      f.p = hot;
      r = hr;
      if (rest > 3 * kBytes) {
        open_rest<4>(f, r, out, in, rest);
      } else if (rest > 2 * kBytes) {
        open_rest<3>(f, r, out, in, rest);
      } else if (rest > kBytes) {
        open_rest<2>(f, r, out, in, rest);
      } else if (rest > 0) {
        open_rest<1>(f, r, out, in, rest);
      }
    }
  }
  W::end();
  poly_finish(f.p, ad_len, in_len, data->key);
  wipe(f);
}

CP_TARGET void seal(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
                    CHACHA20_POLY1305_SEAL_DATA *data) {
  const uint64_t ct_len = in_len + data->extra_in_ciphertext_len;
  Frame f;
  Rows r = W::rows(reinterpret_cast<const uint8_t *>(data));
  if (W::kShortPairs && in_len <= 2 * kBytes - 64) {
    short_message<2>(f, r, ad, ad_len);
    seal_final(f.p, out, in, in_len, f.ks(), data);
  } else if (in_len <= 3 * kBytes - 64) {
    short_message<3>(f, r, ad, ad_len);
    seal_final(f.p, out, in, in_len, f.ks(), data);
  } else {
    constexpr size_t head = 3 * kBytes - 64;
    Units<4> x;
    if constexpr (W::kPasses) {
      // Blocks 0 to 7 by one keystream pass: the key block at the start of f.buf, the rest at f.ks().
      run_keystream(f, r, reinterpret_cast<const uint8_t *>(data), 0, nullptr, 0);
      W::key_from(f.rs, f.buf);
      poly_init(f.p, f.rs);
      poly_hash_ad_internal(f.p, ad, ad_len);
    } else {
      Pending none{nullptr, 0};
      x = units<4>(r, f.p, none, 0);
      key(f, x);
      poly_hash_ad_internal(f.p, ad, ad_len);
      // Units 0 (after the key block) to 2 written.
      W::xor_after_key(out, in, x.r[0]);
      xor_range<1, 3>(out + kBytes - 64, in + kBytes - 64, x);
    }
    if (W::kPasses && in_len <= head + kBytes) {
      seal_final(f.p, out, in, in_len, f.ks(), data);
    } else if (!W::kPasses && in_len - head <= kBytes) {
      poly_blocks(f.p, out, head / 16);
      keep<3>(f, x);
      seal_final(f.p, out + head, in + head, in_len - head, f.ks(), data);
    } else {
      // Ciphertext is hashed one step behind: during the rounds of the next units.
      if constexpr (W::kPasses) {
        for (size_t i = 0; i < head + kBytes; i += 16) xor16(out + i, in + i, f.ks() + i);
      } else {
        xor_range<3, 4>(out + head, in + head, x);
      }
      Pending q{out, (head + kBytes) / 16};
      size_t rest = in_len - head - kBytes;
      in += head + kBytes, out += head + kBytes;
      if constexpr (W::kPasses) {
        if (rest > 4 * kBytes) {
          const size_t n = (rest - 1) / (4 * kBytes);
          // Each pass hashes 512 bytes of the stream, so the head's 448 stay pending.
          run_passes(f, r, reinterpret_cast<const uint8_t *>(data), out, in, n, q.at, 1);
          rest -= 4 * kBytes * n, in += 4 * kBytes * n, out += 4 * kBytes * n;
          q.at += 4 * kBytes * n;
        }
      } else {
        // What the head wrote is pending in the first pass, a whole pass's output in the later ones.
        Poly hot = f.p;
        Rows hr = r;
        if (rest > 4 * kBytes) {
          Units<4> y = main_pass<(head + kBytes) / 16>(hr, hot, q.at);
          xor_range<0, 4>(out, in, y);
          q = Pending{out, 4 * kBytes / 16};
          rest -= 4 * kBytes, in += 4 * kBytes, out += 4 * kBytes;
        }
        for (; rest > 4 * kBytes; rest -= 4 * kBytes, in += 4 * kBytes, out += 4 * kBytes) {
          Units<4> y = main_pass<4 * kBytes / 16>(hr, hot, q.at);
          xor_range<0, 4>(out, in, y);
          q = Pending{out, 4 * kBytes / 16};
        }
        f.p = hot;
        r = hr;
      }
      if (W::kPasses) {
        // One keystream pass hashes what is pending; the rest is written and hashed after it.
        run_keystream(f, r, reinterpret_cast<const uint8_t *>(data), Frame::kKeyBlock, q.at, q.blocks);
        seal_final(f.p, out, in, rest, f.ks(), data);
      } else if (rest > 3 * kBytes) {
        seal_rest<4>(f, r, out, in, rest, q, data);
      } else if (rest > 2 * kBytes) {
        seal_rest<3>(f, r, out, in, rest, q, data);
      } else if (rest > kBytes) {
        seal_rest<2>(f, r, out, in, rest, q, data);
      } else {
        seal_rest<1>(f, r, out, in, rest, q, data);
      }
    }
  }
  W::end();
  poly_finish(f.p, ad_len, ct_len, data->key);
  wipe(f);
}
