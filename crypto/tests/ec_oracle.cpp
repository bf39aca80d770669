/*
 * Answers modular and curve arithmetic questions with Botan, so that tests can hold their own
 * results against an independent calculation. Word vectors come in, become BigInt or PointGFp
 * values, and go back out through words_of or from_point, which fix the width of the result. The
 * only state kept between calls is the set of three EC_Group objects, built together on first use.
 */
#include "ec_oracle.h"

#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/hex.h>
#include <botan/numthry.h>
#include <botan/point_gfp.h>

namespace ec_oracle {
namespace {

const char *group_name(Curve c) {
  switch (c) {
    case Curve::P256:
      return "secp256r1";
    case Curve::P384:
      return "secp384r1";
    case Curve::P521:
      return "secp521r1";
  }
  return "";
}

const Botan::EC_Group &group(Curve c) {
  static const Botan::EC_Group g256("secp256r1"), g384("secp384r1"), g521("secp521r1");
  switch (c) {
    case Curve::P256:
      return g256;
    case Curve::P384:
      return g384;
    case Curve::P521:
      break;
  }
  (void)group_name;
  return g521;
}

Botan::BigInt big(const Words &w) { return Botan::BigInt(w.data(), w.size()); }

// word_at yields 0 past the top of b, so short values are padded to n words; higher words are
// dropped, so n must cover the value.
Words words_of(const Botan::BigInt &b, size_t n) {
  Words out(n);
  for (size_t i = 0; i < n; i++) out[i] = b.word_at(i);
  return out;
}

Affine from_point(Curve c, const Botan::PointGFp &p) {
  Affine a;
  // Infinity has no affine coordinates to ask for, so it returns early with x and y empty.
  if (p.is_zero()) {
    a.infinity = true;
    return a;
  }
  a.x = words_of(p.get_affine_x(), words(c));
  a.y = words_of(p.get_affine_y(), words(c));
  return a;
}

Botan::PointGFp to_point(Curve c, const Affine &a) {
  if (a.infinity) return group(c).zero_point();
  return group(c).point(big(a.x), big(a.y));
}

}  // namespace

// 521 bits need nine 64-bit words, since eight hold only 512.
size_t words(Curve c) { return c == Curve::P256 ? 4 : c == Curve::P384 ? 6 : 9; }
Words prime(Curve c) { return words_of(group(c).get_p(), words(c)); }
Words order(Curve c) { return words_of(group(c).get_order(), words(c)); }

Words mod(const Words &a, const Words &m) { return words_of(big(a) % big(m), m.size()); }
Words add_mod(const Words &a, const Words &b, const Words &m) {
  return words_of((big(a) + big(b)) % big(m), m.size());
}
Words sub_mod(const Words &a, const Words &b, const Words &m) {
  Botan::BigInt r = (big(a) % big(m)) - (big(b) % big(m));
  // Both operands are already reduced, so the difference is above -m and one addition is enough: 1
  // - 3 mod 7 gives -2, then 5.
  if (r.is_negative()) r += big(m);
  return words_of(r, m.size());
}
Words mul_mod(const Words &a, const Words &b, const Words &m) {
  return words_of((big(a) * big(b)) % big(m), m.size());
}
Words inv_mod(const Words &a, const Words &m) {
  const Botan::BigInt r = big(a) % big(m);
  // Zero has no inverse; zero words are returned instead, which is also what the P-224 field test
  // expects of felem_inv.
  if (r.is_zero()) return Words(m.size(), 0);
  return words_of(Botan::inverse_mod(r, big(m)), m.size());
}
Words pow2_mod(size_t e, const Words &m) {
  return words_of(Botan::power_mod(Botan::BigInt(2), Botan::BigInt(static_cast<uint64_t>(e)), big(m)),
                  m.size());
}
// The 0x prefix makes Botan read the digits as hexadecimal rather than decimal.
Words from_hex(const std::string &hex, size_t n) { return words_of(Botan::BigInt("0x" + hex), n); }

Affine generator(Curve c) { return from_point(c, group(c).get_base_point()); }
Affine scalar_mul(Curve c, const Words &k, const Affine &p) {
  const Botan::BigInt kk = big(k) % group(c).get_order();
  return from_point(c, to_point(c, p) * kk);
}
Affine add(Curve c, const Affine &a, const Affine &b) {
  return from_point(c, to_point(c, a) + to_point(c, b));
}
bool on_curve(Curve c, const Affine &p) { return p.infinity || to_point(c, p).on_the_curve(); }

}  // namespace ec_oracle
