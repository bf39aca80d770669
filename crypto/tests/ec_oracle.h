// Botan 2 as the oracle of the curve tests: big-integer arithmetic modulo the curve primes and
// orders, and affine point arithmetic. Kept free of klt_lc headers (their names clash).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ec_oracle {

using Words = std::vector<uint64_t>;  // least significant word first

enum class Curve { P256, P384, P521 };

size_t words(Curve c);
Words prime(Curve c);
Words order(Curve c);

Words mod(const Words &a, const Words &m);  // a mod m, as many words as m
Words add_mod(const Words &a, const Words &b, const Words &m);
Words sub_mod(const Words &a, const Words &b, const Words &m);
Words mul_mod(const Words &a, const Words &b, const Words &m);
Words inv_mod(const Words &a, const Words &m);  // 0 for a = 0 mod m
Words pow2_mod(size_t e, const Words &m);       // 2^e mod m
Words from_hex(const std::string &hex, size_t n);

struct Affine {
  bool infinity = false;
  Words x, y;
  bool operator==(const Affine &o) const {
    return infinity == o.infinity && (infinity || (x == o.x && y == o.y));
  }
};

Affine generator(Curve c);
Affine scalar_mul(Curve c, const Words &k, const Affine &p);  // any k, reduced modulo n
Affine add(Curve c, const Affine &a, const Affine &b);
bool on_curve(Curve c, const Affine &p);

}  // namespace ec_oracle
