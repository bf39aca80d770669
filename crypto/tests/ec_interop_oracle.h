// Botan 2 and Crypto++ as the other side of the EC interop tests: key generation, ECDSA signing and
// verification, ECDH and point encodings. Kept free of klt_lc headers (their names clash).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace ec_interop {

using Bytes = std::vector<uint8_t>;

enum class Curve { P224, P256, P384, P521, K256 };

struct KeyPair {
  Bytes priv;  // big-endian scalar, order length
  Bytes pub;   // uncompressed point 04 || x || y
};

// Botan 2. Digests are raw: Botan takes the leftmost order bits itself.
KeyPair botan_generate(Curve c);
Bytes botan_sign(Curve c, const Bytes &priv, const Bytes &digest);  // DER
bool botan_verify(Curve c, const Bytes &pub, const Bytes &digest, const Bytes &der_sig);
Bytes botan_ecdh(Curve c, const Bytes &priv, const Bytes &peer_pub);  // raw x
// Re-encodes any SEC 1 point encoding in form 2, 4 or 6; empty when Botan refuses the input.
Bytes botan_reencode(Curve c, const Bytes &point, int form);
Bytes botan_base_mul(Curve c, const Bytes &scalar);  // uncompressed k*G

// Crypto++. Signatures hash the message with the curve's usual digest (SHA-224/256/384/512).
KeyPair cryptopp_generate(Curve c);
Bytes cryptopp_sign_message(Curve c, const Bytes &priv, const Bytes &msg);  // DER
bool cryptopp_verify_message(Curve c, const Bytes &pub, const Bytes &msg, const Bytes &der_sig);
Bytes cryptopp_ecdh(Curve c, const Bytes &priv, const Bytes &peer_pub);

}  // namespace ec_interop
