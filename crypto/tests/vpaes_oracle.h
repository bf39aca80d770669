#pragma once
// Block-cipher modes from an independent library, for the differential tests of the AES
// families. Defined in vpaes_oracle.cpp, which includes only the oracle's headers.

#include <cstdint>
#include <vector>

namespace mode_oracle {

using Bytes = std::vector<uint8_t>;

// AES-CBC without padding over whole blocks (in.size() a multiple of 16).
Bytes aes_cbc(const Bytes &key, const Bytes &iv, const Bytes &in, bool encrypt);

// AES in counter mode where only the last four bytes of the counter block count, wrapping
// modulo 2^32.
Bytes aes_ctr32(const Bytes &key, const Bytes &counter_block, const Bytes &in);

}  // namespace mode_oracle
