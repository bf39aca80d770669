#pragma once

// Linking this library replaces the global allocation functions of the benchmark with counting
// ones, so a benchmark can report allocations per operation.

namespace bench_support {

// How many times the global operator new ran so far, on every thread.
long allocations();

}  // namespace bench_support
