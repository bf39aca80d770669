// ML-DSA on outside bytes: signature parsing (hint encoding, norms, lengths) and verification
// against a fixed key, and public-key re-derivation from an arbitrary expanded private key. A
// well-formed hint section re-encodes to the same bytes.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fipsmodule/ml_dsa/ml_dsa.h"

namespace md = klt_lc::mldsa;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 3;
  const int set = which == 0 ? 44 : which == 1 ? 65 : 87;
  const bool as_key = data[0] & 0x80;
  data++;
  size--;
  md::ml_dsa_params p;
  md::ml_dsa_params_init(&p, set);
  // One key pair and one valid signature per set, made on first use.
  static std::vector<uint8_t> pks[3], sks[3], valid[3];
  std::vector<uint8_t> &pk = pks[which], &sk = sks[which], &base = valid[which];
  const uint8_t msg[] = "fuzz";
  const uint8_t pre[2] = {0, 0};
  if (pk.empty()) {
    pk.resize(p.pk_len);
    sk.resize(p.sk_len);
    base.resize(p.sig_len);
    const uint8_t seed[32] = {7}, rnd[32] = {0};
    size_t len = 0;
    md::ml_dsa_keypair_internal(&p, pk.data(), sk.data(), seed);
    md::ml_dsa_sign_internal(&p, base.data(), &len, msg, sizeof(msg), pre, 2, rnd, sk.data(), 0);
  }

  if (as_key) {
    std::vector<uint8_t> bad(p.sk_len), out(p.pk_len);
    for (size_t i = 0; i < bad.size(); i++) bad[i] = i < size ? data[i] : sk[i];
    (void)md::ml_dsa_pack_pk_from_sk(&p, out.data(), bad.data());
    return 0;
  }
  // Short inputs are laid over the end of a valid signature (its hint section and the last z
  // bytes), so that parsing sees full-length signatures; long ones are taken as they are.
  std::vector<uint8_t> sig = base;
  if (size >= p.sig_len) {
    sig.assign(data, data + size);
  } else {
    memcpy(sig.data() + p.sig_len - size, data, size);
  }
  const int r =
      md::ml_dsa_verify_internal(&p, sig.data(), sig.size(), msg, sizeof(msg), pre, 2, pk.data(), 0);
  if (r != 0 && r != -1) abort();
  if (sig.size() == p.sig_len) {
    uint8_t ctilde[64];
    md::ml_dsa_polyvecl z;
    md::ml_dsa_polyveck h;
    if (md::ml_dsa_unpack_sig(&p, ctilde, &z, &h, sig.data()) == 0) {
      // One encoding per signature: packing what was parsed gives back the hint bytes.
      std::vector<uint8_t> again(p.sig_len);
      memcpy(again.data(), ctilde, p.ctilde_len);
      md::ml_dsa_pack_sig(&p, again.data(), &z, &h);
      const size_t hints = p.ctilde_len + p.l * p.z_poly_len;
      if (memcmp(again.data() + hints, sig.data() + hints, p.omega + p.k) != 0) abort();
    }
  }
  return 0;
}
