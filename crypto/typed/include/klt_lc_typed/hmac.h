#pragma once
// One-shot HMAC (RFC 2104) over the SHA-2 digests.

#include <cstdint>
#include <span>

#include "klt_lc_typed/digest.h"

namespace klt_lc_typed::hmac {

// The MAC of `data` under `key`, as long as the digest's output.
Digest sign(const DigestAlgorithm& algorithm, std::span<const uint8_t> key, std::span<const uint8_t> data);

}  // namespace klt_lc_typed::hmac
