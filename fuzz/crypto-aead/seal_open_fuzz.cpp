// Seals and opens fuzzer-chosen messages with every AEAD method, and runs every GCM path the
// processor can take with fuzzer-chosen splits into calls; all paths must agree with the
// portable single-call result, opens must round-trip and a tampered tag must fail with the
// output cleared. The ChaCha20-Poly1305 whole-message paths of both widths must agree, and the
// main pass of the 256-bit one must equal its C++ twin on fuzzer-chosen state and bytes.

#include <klt_lc/aead.h>
#include <klt_lc/poly1305.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cipher_extra/internal.h"
#include "fipsmodule/modes/internal.h"

namespace {

// A cursor over the fuzzer's bytes that does not own them. Running out is not an error: byte()
// then gives 0 and take() gives what is left, so an input of any length drives a complete run
// without reading past its end.
struct Input {
  const uint8_t *p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  // The result may be shorter than asked: with 5 bytes left, take(12) returns 5. Callers that need
  // an exact size resize afterwards, which pads with zeros.
  std::vector<uint8_t> take(size_t len) {
    len = len < n ? len : n;
    std::vector<uint8_t> v(p, p + len);
    p += len, n -= len;
    return v;
  }
};

void check(bool ok) {
  // abort() also works in builds where assert is compiled out, and the fuzzer reports it as a
  // crash.
  if (!ok) abort();
}

void aead_round_trip(Input &in) {
  const EVP_AEAD *methods[] = {EVP_aead_aes_128_gcm(), EVP_aead_aes_256_gcm(), EVP_aead_chacha20_poly1305()};
  const EVP_AEAD *aead = methods[in.byte() % 3];
  std::vector<uint8_t> key = in.take(aead->key_len);
  key.resize(aead->key_len);
  std::vector<uint8_t> nonce = in.take(12), ad = in.take(in.byte());
  nonce.resize(12);
  // The tag length runs from 1 to 16: a byte of 0 gives 1 and a byte of 31 gives 16.
  size_t tag_len = 1 + in.byte() % 16;
  std::vector<uint8_t> msg = in.take(size_t(in.byte()) * 8);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  check(EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), tag_len, nullptr));
  // opened has one byte more than the message, so even an empty message gets a real output buffer.
  std::vector<uint8_t> sealed(msg.size() + tag_len), opened(msg.size() + 1);
  size_t len;
  check(EVP_AEAD_CTX_seal(&ctx, sealed.data(), &len, sealed.size(), nonce.data(), 12, msg.data(), msg.size(),
                          ad.data(), ad.size()));
  check(len == sealed.size());
  check(EVP_AEAD_CTX_open(&ctx, opened.data(), &len, opened.size(), nonce.data(), 12, sealed.data(),
                          sealed.size(), ad.data(), ad.size()));
  // An empty vector may have a null data pointer, so memcmp is not called for it.
  check(len == msg.size() && (msg.empty() || memcmp(opened.data(), msg.data(), msg.size()) == 0));
  // Short tags can be forged by chance; only long ones must always catch the flip.
  if (tag_len < 8) {
    ctx.aead->cleanup(&ctx);
    return;
  }
  // The mask is between 1 and 255, never 0, so the chosen byte really changes. It may fall in the
  // ciphertext or in the tag; both must make the open fail.
  sealed[in.byte() % sealed.size()] ^= uint8_t(1 + in.byte() % 255);
  check(!EVP_AEAD_CTX_open(&ctx, opened.data(), &len, opened.size(), nonce.data(), 12, sealed.data(),
                           sealed.size(), ad.data(), ad.size()));
  // opened still held the plaintext of the successful open, so zeros here show that the failed
  // call cleared it.
  for (uint8_t b : opened) check(b == 0);
  ctx.aead->cleanup(&ctx);
}

struct Path {
  aes_impl aes;
  ghash_impl ghash;
  bool ctr32, hw_bulk;
};

// Runs one AES and GHASH combination by filling the key structures by hand instead of letting the
// library choose, and returns the ciphertext followed by the 16-byte tag. splits must not be empty
// or hold a zero: the index is taken modulo its size, and a zero piece could keep a loop from
// advancing.
std::vector<uint8_t> gcm_seal(const Path &path, const std::vector<uint8_t> &key,
                              const std::vector<uint8_t> &iv, const std::vector<uint8_t> &ad,
                              const std::vector<uint8_t> &msg, const std::vector<size_t> &splits) {
  aes_impl_funcs f = aes_impl_funcs_for(path.aes);
  AES_KEY aes;
  f.set_encrypt_key(key.data(), unsigned(key.size() * 8), &aes);
  GCM_KEY gk;
  memset(&gk, 0, sizeof(gk));
  gk.block_fn = f.encrypt;
  uint8_t h[16] = {0};
  // GCM's hash key is the encryption of an all-zero block, computed in place, so the AES key
  // schedule must exist before the GHASH tables are built from h.
  f.encrypt(h, h, &aes);
  int is_avx;
  CRYPTO_ghash_init_impl(path.ghash, &gk.mult_fn, &gk.hash_fn, gk.h_table, &is_avx, h);
  gk.use_hw_bulk = path.hw_bulk;
  GCM_CTX ctx;
  memset(&ctx, 0, sizeof(ctx));
  ctx.gcm_key = &gk;
  CRYPTO_gcm128_setiv(&ctx, &aes, iv.data(), iv.size());
  // i runs on from the additional data into the message. With splits 1, 14, 27, 40 and 20 bytes of
  // ad, the ad goes in as 1, 14 and 5, and the first message piece is up to 40 bytes.
  size_t off = 0, i = 0;
  while (off < ad.size()) {
    size_t n = std::min(splits[i++ % splits.size()], ad.size() - off);
    check(CRYPTO_gcm128_add_aad(&ctx, ad.data() + off, n));
    off += n;
  }
  std::vector<uint8_t> out(msg.size() + 16);
  for (off = 0; off < msg.size();) {
    size_t n = std::min(splits[i++ % splits.size()], msg.size() - off);
    check(path.ctr32 ? CRYPTO_gcm128_encrypt_ctr32(&ctx, &aes, msg.data() + off, out.data() + off, n, f.ctr32)
                     : CRYPTO_gcm128_encrypt(&ctx, &aes, msg.data() + off, out.data() + off, n));
    off += n;
  }
  // No expected tag is passed; finishing leaves the computed tag in ghash_acc, which is why the
  // copy has to come after it.
  CRYPTO_gcm128_finish(&ctx, nullptr, 0);
  memcpy(out.data() + msg.size(), ctx.ghash_acc, 16);
  return out;
}

void gcm_paths(Input &in) {
  std::vector<uint8_t> key = in.take(in.byte() % 2 ? 32 : 16);
  // A take cut short still yields a legal AES key: 20 bytes are trimmed to 16, and 28 are padded
  // to 32.
  key.resize(key.size() < 24 ? 16 : 32);
  // GCM uses a 12-byte IV directly and hashes any other length into the starting counter, so
  // varying the length reaches both ways.
  std::vector<uint8_t> iv = in.take(1 + in.byte() % 32), ad = in.take(in.byte());
  std::vector<size_t> splits;
  // Pieces are 1 to 3316 bytes long, never 0, and mostly not multiples of the 16-byte block, so
  // calls often stop inside a block.
  for (int i = 0; i < 4; i++) splits.push_back(1 + size_t(in.byte()) * 13);
  std::vector<uint8_t> msg = in.take(size_t(in.byte()) * 24);
  const bool ssse3 = CRYPTO_raw_cpu_has(1, 9), aesni = CRYPTO_raw_cpu_has(1, 25) && CRYPTO_raw_cpu_has(1, 19),
             clmul = CRYPTO_raw_cpu_has(1, 1) && ssse3;
  // SIZE_MAX is always cut down to what remains, so the reference passes the ad and the message in
  // one call each.
  const std::vector<uint8_t> want =
      gcm_seal({AES_IMPL_NOHW, GHASH_IMPL_NOHW, false, false}, key, iv, ad, msg, {SIZE_MAX});
  const Path paths[] = {{AES_IMPL_NOHW, GHASH_IMPL_NOHW, true, false},
                        {AES_IMPL_VPAES, GHASH_IMPL_SSSE3, true, false},
                        {AES_IMPL_HW, GHASH_IMPL_CLMUL, true, false},
                        {AES_IMPL_HW, GHASH_IMPL_AVX, false, false},
                        {AES_IMPL_HW, GHASH_IMPL_AVX, true, true}};
  for (const Path &p : paths) {
    // A path the processor lacks is skipped, since running its instructions would fault.
    if (p.aes == AES_IMPL_HW && !aesni) continue;
    if ((p.aes == AES_IMPL_VPAES || p.ghash == GHASH_IMPL_SSSE3) && !ssse3) continue;
    // This comparison rests on the order of the GHASH enumerators, so reordering them changes
    // which paths it gates.
    if (p.ghash > GHASH_IMPL_SSSE3 && !clmul) continue;
    check(gcm_seal(p, key, iv, ad, msg, splits) == want);
  }
}

void poly1305_splits(Input &in) {
  std::vector<uint8_t> key = in.take(32);
  key.resize(32);
  std::vector<uint8_t> msg = in.take(size_t(in.byte()) * 4);
  uint8_t one[16], split[16];
  POLY1305_STATE st;
  CRYPTO_poly1305_init(&st, key.data());
  CRYPTO_poly1305_update(&st, msg.data(), msg.size());
  CRYPTO_poly1305_finish(&st, one);
  // The state is set up again from the key because finishing ended the first computation.
  CRYPTO_poly1305_init(&st, key.data());
  for (size_t off = 0; off < msg.size();) {
    // Pieces of 1 to 70 bytes start and stop inside 16-byte blocks. Once the input is used up,
    // byte() gives 0 and the rest goes in one byte at a time.
    size_t n = std::min<size_t>(1 + in.byte() % 70, msg.size() - off);
    CRYPTO_poly1305_update(&st, msg.data() + off, n);
    off += n;
  }
  CRYPTO_poly1305_finish(&st, split);
  check(memcmp(one, split, 16) == 0);
}

bool has_avx2_bmi2() { return CRYPTO_raw_cpu_has(2, 5) && CRYPTO_raw_cpu_has(2, 8); }

// Both widths of the whole-message routines, sealing and then opening in place.
void chapoly_widths(Input &in) {
  if (!CRYPTO_raw_cpu_has(1, 19) || !has_avx2_bmi2()) return;
  std::vector<uint8_t> key = in.take(32), nonce = in.take(12), ad = in.take(in.byte() % 40);
  key.resize(32);
  nonce.resize(12);
  // The length is at most 255 * 16 + 15 = 4095 bytes. The message is then padded with zeros up to
  // it, so a short input still reaches long messages.
  const size_t len = size_t(in.byte()) * 16 + in.byte() % 16;
  std::vector<uint8_t> msg = in.take(len);
  msg.resize(len);
  using Seal = decltype(&chacha20_poly1305_seal_avx2);
  using Open = decltype(&chacha20_poly1305_open_avx2);
  const struct {
    Seal seal;
    Open open;
  } widths[] = {{chacha20_poly1305_seal_sse41, chacha20_poly1305_open_sse41},
                {chacha20_poly1305_seal_avx2, chacha20_poly1305_open_avx2}};
  std::vector<uint8_t> first;
  for (const auto &w : widths) {
    // The structure carries the key in and the tag out through the same bytes, so it is filled
    // afresh for each width.
    CHACHA20_POLY1305_SEAL_DATA s;
    memcpy(s.key, key.data(), 32);
    s.counter = 0;
    memcpy(s.nonce, nonce.data(), 12);
    s.extra_in_ciphertext = nullptr;
    s.extra_in_ciphertext_len = 0;
    std::vector<uint8_t> buf = msg;
    w.seal(buf.data(), buf.data(), len, ad.data(), ad.size(), &s);
    buf.insert(buf.end(), s.key, s.key + 16);
    // buf holds at least the 16 tag bytes, so first is empty only on the first round, even when
    // the message is empty.
    if (first.empty()) first = buf;
    check(buf == first);
    CHACHA20_POLY1305_OPEN_DATA o;
    memcpy(o.key, key.data(), 32);
    o.counter = 0;
    memcpy(o.nonce, nonce.data(), 12);
    w.open(buf.data(), buf.data(), len, ad.data(), ad.size(), &o);
    // The open routine returns no verdict; it leaves the tag it computed in o.key, and the caller
    // must compare it with the received one.
    check(memcmp(buf.data(), msg.data(), len) == 0 && memcmp(o.key, buf.data() + len, 16) == 0);
  }
}

// The 256-bit main and keystream passes, assembly against twin, with the stream in the input or
// behind the output.
void chapoly_pass(Input &in) {
  if (!has_avx2_bmi2()) return;
  const size_t passes = 1 + in.byte() % 3, len = 512 * passes;
  const int seal = in.byte() % 2;
  CHACHA20_POLY1305_PASS_STATE st;
  std::vector<uint8_t> raw = in.take(sizeof(st));
  raw.resize(sizeof(st));
  memcpy(&st, raw.data(), sizeof(st));
  // The state was filled with arbitrary bytes, so it is brought into the range the arithmetic
  // expects: r is clamped as Poly1305 requires, and the top limb of h is kept to 0 to 4.
  st.r0 &= 0x0ffffffc0fffffff;
  st.r1 &= 0x0ffffffc0ffffffc;
  // Clamping cleared the low two bits of r1, so this is exactly r1 * 5 / 4: 8 gives 10.
  st.s1 = st.r1 + (st.r1 >> 2);
  st.h[2] %= 5;
  std::vector<uint8_t> buf = in.take(2 * len + 960);
  buf.resize(2 * len + 960);
  // The output starts at least 512 bytes past the end of the input, so the two never overlap. With
  // one pass, len is 512 and out_at is at least 1024. When sealing, hashing starts 448 bytes
  // before the output; when opening, it starts at the input.
  const size_t out_at = len + 960 - 448 + in.byte() % 449, hash_at = seal ? out_at - 448 : 0;
  std::vector<uint8_t> results[2];
  CHACHA20_POLY1305_PASS_STATE states[2];
  const decltype(&chacha20_poly1305_pass_avx2) forms[] = {chacha20_poly1305_pass_avx2,
                                                          chacha20_poly1305_pass_avx2_asm};
  for (int i = 0; i < 2; i++) {
    results[i] = buf;
    states[i] = st;
    uint8_t *b = results[i].data();
    forms[i](b + out_at, b, passes, b + hash_at, &states[i], seal);
  }
  // Whole buffers are compared, not just the output range, so a stray write by one form is caught
  // too.
  check(results[0] == results[1] && memcmp(&states[0], &states[1], sizeof(st)) == 0);
  // The keystream pass over the first blocks of the same bytes.
  const size_t blocks = in.byte() % 33;
  const decltype(&chacha20_poly1305_keystream_avx2) keystreams[] = {chacha20_poly1305_keystream_avx2,
                                                                    chacha20_poly1305_keystream_avx2_asm};
  for (int i = 0; i < 2; i++) {
    // The main pass has changed both states, so each keystream form starts again from st. buf
    // itself is unchanged, because the passes worked on copies.
    states[i] = st;
    results[i].assign(512, 0);
    keystreams[i](results[i].data(), buf.data(), blocks, &states[i]);
  }
  check(results[0] == results[1] && memcmp(&states[0], &states[1], sizeof(st)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  // The first byte picks the routine and the rest feeds it. An empty input reads as 0 and runs the
  // AEAD round trip on zeros.
  switch (in.byte() % 5) {
    case 0:
      aead_round_trip(in);
      break;
    case 1:
      gcm_paths(in);
      break;
    case 2:
      chapoly_widths(in);
      break;
    case 3:
      chapoly_pass(in);
      break;
    default:
      poly1305_splits(in);
      break;
  }
  return 0;
}
