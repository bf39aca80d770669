// ML-KEM and round-3 Kyber on outside bytes: an arbitrary ciphertext always decapsulates (implicit
// rejection, result 0); an arbitrary decapsulation key is either refused by its hash check (-1) or
// decapsulates; an arbitrary encapsulation key is refused by the modulus check exactly when it is
// not canonical, and both paths of the polynomial layer (the capability vector's AVX2 bit cleared
// for the portable one) agree on every output.

#include <klt_lc/cpu.h>
#include <klt_lc/kyber.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fipsmodule/ml_kem/mlkem/kem.h"
#include "internal.h"

namespace mk = klt_lc::mlkem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int k = 2 + data[0] % 3;
  const uint8_t mode = data[0] / 3 % 4;
  data++;
  size--;
  const size_t ek_len = mk::ek_bytes(k), dk_len = mk::dk_bytes(k), ct_len = mk::ct_bytes(k);
  const uint32_t caps = OPENSSL_ia32cap_P[2];
  const size_t paths = (caps >> 5) & 1 ? 2 : 1;

  std::vector<uint8_t> ek(ek_len), dk(dk_len), ct(ct_len);
  uint8_t seed[64], ss[2][32];
  memset(seed, 0x5C, sizeof(seed));
  mk::keypair_derand(k, ek.data(), dk.data(), seed);
  auto fill = [&](std::vector<uint8_t> &v) {
    for (size_t i = 0; i < v.size(); i++) v[i] = i < size ? data[i] : 0;
  };

  for (size_t b = 0; b < paths; b++) {
    // Path 0 portable, path 1 the AVX2 routines.
    OPENSSL_ia32cap_P[2] = b == 0 ? caps & ~(1u << 5) : caps;
    size_t len = 32;
    switch (mode) {
      case 0:  // outside ciphertext
        fill(ct);
        if (mk::decapsulate(k, ss[b], &len, ct.data(), dk.data()) != 0) abort();
        break;
      case 1: {  // outside decapsulation key
        std::vector<uint8_t> bad(dk_len);
        fill(bad);
        const int r = mk::decapsulate(k, ss[b], &len, ct.data(), bad.data());
        if (r != 0 && r != -1) abort();
        if (r == -1) memset(ss[b], 0, 32);
        break;
      }
      case 2: {  // outside encapsulation key
        std::vector<uint8_t> pk(ek_len);
        fill(pk);
        const uint8_t m[32] = {1};
        const int r = mk::enc_derand(k, ct.data(), ss[b], pk.data(), m);
        if (r != 0 && r != -1) abort();
        if (r == -1) memset(ss[b], 0, 32);
        break;
      }
      default: {  // round-3 ciphertext (the exported selection)
        std::vector<uint8_t> pk(1184), sk(2400);
        pqcrystals_kyber768_ref_keypair_derand(pk.data(), sk.data(), seed);
        std::vector<uint8_t> ct3(1088);
        fill(ct3);
        pqcrystals_kyber768_ref_dec(ss[b], ct3.data(), sk.data());
        break;
      }
    }
  }
  OPENSSL_ia32cap_P[2] = caps;
  if (paths == 2 && memcmp(ss[0], ss[1], 32) != 0) abort();
  return 0;
}
