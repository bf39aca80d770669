// The oracle half of the benchmark, behind plain types (its headers cannot meet ours).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bn_bench_oracle {

// Registers Botan 2 sign and verify benchmarks for a PKCS #1 RSAPrivateKey.
void register_botan_rsa(const std::vector<uint8_t> &private_der, size_t bits);
// The same with Nettle on GMP.
void register_nettle_rsa(const std::vector<uint8_t> &private_der, size_t bits);
// Registers GMP's constant-time and Botan's modular exponentiation on the same operands
// (big-endian bytes).
void register_modexp(const std::vector<uint8_t> &base, const std::vector<uint8_t> &exp,
                     const std::vector<uint8_t> &mod, size_t bits);

}  // namespace bn_bench_oracle
