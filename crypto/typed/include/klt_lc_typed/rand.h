#pragma once
// Random bytes from the library's generator.

#include <cstdint>
#include <span>

namespace klt_lc_typed::rand {

// Fills `out`; a generator that cannot deliver is fatal, never a quiet short fill.
void fill(std::span<uint8_t> out);

}  // namespace klt_lc_typed::rand
