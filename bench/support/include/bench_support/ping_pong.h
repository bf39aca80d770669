#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace bench_support {

// One frame written into a socket pair, read whole on the other end by a thread of its own and
// answered with one byte, `rounds` times; returns the round-trip latencies in microseconds. The
// echo thread inherits the caller's processor affinity.
std::vector<double> ping_pong(std::span<const std::uint8_t> frame, int rounds);

}  // namespace bench_support
