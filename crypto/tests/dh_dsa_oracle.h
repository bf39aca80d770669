// DH and DSA oracles over Botan 2, behind plain types (its headers cannot share a translation unit
// with ours). Numbers travel big-endian, keys in their standard containers.
#pragma once

#include <string>

#include "test_util.h"

namespace dh_dsa_oracle {

// A DSA key on one of Botan's named groups ("dsa/jce/1024", "dsa/botan/2048").
struct DsaKey {
  lc_test::Bytes spki;
  lc_test::Bytes pkcs8;
};
DsaKey botan_dsa_generate(const std::string &group);
// DER Dss-Sig-Value over SHA-256 of msg.
lc_test::Bytes botan_dsa_sign(const lc_test::Bytes &pkcs8, const lc_test::Bytes &msg);
bool botan_dsa_verify(const lc_test::Bytes &spki, const lc_test::Bytes &msg, const lc_test::Bytes &sig);

struct DhGroup {
  lc_test::Bytes p;
  lc_test::Bytes g;
};
DhGroup botan_dh_group(const std::string &name);  // "modp/ietf/1024", ...
struct DhParty {
  lc_test::Bytes x;
  lc_test::Bytes y;
};
DhParty botan_dh_generate(const DhGroup &group);
// The shared secret, left-padded to the size of p.
lc_test::Bytes botan_dh_agree(const DhGroup &group, const lc_test::Bytes &x, const lc_test::Bytes &peer_y);

}  // namespace dh_dsa_oracle
