// Input sizes shared by both halves of the comparison.
#pragma once

#include <benchmark/benchmark.h>

#define CRYPTO_BENCH_SIZES Arg(64)->Arg(1024)->Arg(16384)
