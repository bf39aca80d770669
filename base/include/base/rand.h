#pragma once
// The one source of random bytes for secrets and identifiers: the kernel's getrandom, which blocks
// only until the pool is first seeded at boot. A failure there leaves nothing safe to fall back
// on, so it ends the process (base::fatal) rather than handing out weak bytes.

#include <cstdint>
#include <span>
#include <string>

#include "base/uuid.h"

namespace base::rand {

// Fills `out` with random bytes.
void fill(std::span<uint8_t> out);

// A random 64-bit number (seeds, jitter); not for secrets that want more than 64 bits.
uint64_t u64();

// A random UUID, version 4 (RFC 9562 section 5.4): 122 random bits, the version and variant set.
UuidBytes uuid_v4();
// The same, in the lower-case hyphenated text form.
std::string uuid_v4_string();

// Marks 16 bytes as a version 4 UUID: the version nibble 4 and the variant bits 10. For
// identifiers derived from other bytes (a digest, say) that take the same shape.
constexpr UuidBytes shape_v4(UuidBytes b) {
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

}  // namespace base::rand
