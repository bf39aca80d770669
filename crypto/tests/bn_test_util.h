// Helpers of the big-number, RSA, DH and DSA tests: owning pointers, GMP conversions, random numbers
// of chosen widths.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>
#include <klt_lc/bn.h>
#include <klt_lc/cpu.h>
#include <klt_lc/err.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace bn_test {

struct Free {
  void operator()(BIGNUM *b) const { BN_free(b); }
  void operator()(BN_CTX *c) const { BN_CTX_free(c); }
  void operator()(BN_MONT_CTX *m) const { BN_MONT_CTX_free(m); }
};
using BnPtr = std::unique_ptr<BIGNUM, Free>;
using CtxPtr = std::unique_ptr<BN_CTX, Free>;
using MontPtr = std::unique_ptr<BN_MONT_CTX, Free>;

inline BnPtr hex(const char *text) {
  BIGNUM *b = nullptr;
  EXPECT_NE(BN_hex2bn(&b, text), 0) << text;
  return BnPtr(b);
}

inline BnPtr word(uint64_t w) {
  BnPtr b(BN_new());
  BN_set_word(b.get(), w);
  return b;
}

// GMP value of a number, whatever its width.
class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(const BIGNUM *bn) {
    mpz_init(v_);
    mpz_import(v_, size_t(bn->width), -1, 8, 0, 0, bn->d);
    if (bn->neg) mpz_neg(v_, v_);
  }
  ~Mpz() { mpz_clear(v_); }
  Mpz(const Mpz &) = delete;
  Mpz &operator=(const Mpz &) = delete;
  mpz_t &get() { return v_; }
  const mpz_t &get() const { return v_; }
  std::string str() const {
    char *s = mpz_get_str(nullptr, 16, v_);
    std::string out(s);
    void (*freefunc)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freefunc);
    freefunc(s, strlen(s) + 1);
    return out;
  }

 private:
  mpz_t v_;
};

inline std::string str(const BIGNUM *bn) { return Mpz(bn).str(); }

// Writes a GMP value into a number (minimal width).
inline void set_from_mpz(BIGNUM *out, const mpz_t v) {
  const size_t words = (mpz_sizeinbase(v, 2) + 63) / 64;
  std::vector<uint64_t> w(words + 1, 0);
  size_t count = 0;
  mpz_export(w.data(), &count, -1, 8, 0, 0, v);
  BN_zero(out);
  for (size_t i = count; i-- > 0;) {
    BN_lshift(out, out, 64);
    BN_add_word(out, w[i]);
  }
  if (mpz_sgn(v) < 0) BN_set_negative(out, 1);
}

// Random numbers with chosen widths: words of random, all-ones or zero patterns, optional leading zero
// words and sign.
class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  uint64_t next() { return rng_(); }
  size_t below(size_t n) { return n == 0 ? 0 : size_t(rng_() % n); }
  uint64_t word() {
    switch (rng_() % 8) {
      case 0:
        return ~uint64_t(0);
      case 1:
        return 0;
      case 2:
        return uint64_t(1) << (rng_() % 64);
      default:
        return rng_();
    }
  }
  // A number of exactly `words` significant words (top word non-zero) plus `extra` zero words.
  BnPtr number(size_t words, size_t extra = 0, bool neg = false) {
    BnPtr b(BN_new());
    std::vector<uint64_t> w(words + extra, 0);
    for (size_t i = 0; i < words; i++) w[i] = word();
    if (words > 0 && w[words - 1] == 0) w[words - 1] = rng_() | 1;
    std::vector<uint8_t> be((words + extra) * 8);
    for (size_t i = 0; i < words + extra; i++) {
      for (int j = 0; j < 8; j++) be[be.size() - 1 - (i * 8 + size_t(j))] = uint8_t(w[i] >> (8 * j));
    }
    BN_bin2bn(be.data(), be.size(), b.get());
    if (neg && words > 0) b->neg = 1;
    return b;
  }
  // Any width 0..max_words, random leading zeros and sign.
  BnPtr any(size_t max_words, bool allow_neg = true) {
    const size_t words = below(max_words + 1);
    const size_t extra = below(3) == 0 ? below(3) : 0;
    return number(words, extra, allow_neg && (rng_() & 1));
  }

 private:
  std::mt19937_64 rng_;
};

// Many of these tests end with expected failures on the thread's error queue; reruns that put many
// suites in one process must not hand those entries to the next test.
class ClearErrorsAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &) override { ERR_clear_error(); }
};
inline const bool kClearErrorsRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClearErrorsAfterEachTest);
  return true;
}();

inline bool has_error(int lib, int reason) {
  const uint32_t e = ERR_peek_last_error();
  return ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == reason;
}

// Sets, for the scope, the capability bits of the dual exponentiation's AVX-512 IFMA route (which
// the start-up probe never reports), so that operands of its shape take that route's checks.
// The big-number and RSA code these tests run looks at no other AVX-512 bit.
class IfmaCapsScope {
 public:
  static constexpr uint32_t kBits = 0xC0230000u;
  IfmaCapsScope() : saved_(OPENSSL_ia32cap_P[2]) { OPENSSL_ia32cap_P[2] |= kBits; }
  ~IfmaCapsScope() { OPENSSL_ia32cap_P[2] = saved_; }
  IfmaCapsScope(const IfmaCapsScope &) = delete;
  IfmaCapsScope &operator=(const IfmaCapsScope &) = delete;

 private:
  uint32_t saved_;
};

}  // namespace bn_test
