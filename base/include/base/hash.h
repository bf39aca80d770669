#pragma once
// Keyed hashes for values that must come out the same in every program that computes them (not for
// secrets: use the crypto library's MACs there).

#include <cstdint>
#include <string_view>

namespace base::hash {

// SipHash-1-3 of `message` under the 128-bit key (k0, k1): one compression round per 8-byte block
// and three finalisation rounds, the variant that hash tables and rollout gates use.
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view message);

}  // namespace base::hash
