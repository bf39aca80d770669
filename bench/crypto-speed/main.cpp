// Each primitive beside the fastest of the peer libraries, in one process pinned to one core.
// Libraries take turns within each of three rounds; a library's time is its best batch over all
// rounds, which keeps the comparison fair on a machine where other work comes and goes.
// Usage: bench_crypto_speed [--benchmark_filter=REGEX]; other --benchmark_* flags are ignored.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "speed.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSizes[] = {16, 1024, 16384};
constexpr int ROUNDS = 3;
constexpr int SAMPLES = 15;
// Least duration of a batch in nanoseconds; 40 µs is long beside the two clock readings around it.
constexpr double BATCH_NS = 40'000;

// The order of the rows.
const char *const ROWS[] = {"MD5",
                            "SHA-1",
                            "SHA-256",
                            "SHA-512",
                            "SHA3-256",
                            "SHAKE128",
                            "HMAC-SHA256",
                            "AES-128-GCM seal",
                            "AES-128-GCM open",
                            "AES-256-GCM seal",
                            "AES-256-GCM open",
                            "ChaCha20-Poly1305 seal",
                            "ChaCha20-Poly1305 open",
                            "Poly1305",
                            "X25519",
                            "DRBG generate"};

// Rows whose input is not a message of the table's sizes: the one size they run at.
size_t only_size(const std::string &row) { return row == "X25519" ? 32 : 0; }

double batch_ns(const speed::Impl &impl, const uint8_t *in, size_t len, uint8_t *out, long n) {
  const auto t0 = Clock::now();
  for (long i = 0; i < n; ++i) impl.run(in, len, out);
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// Doubles the call count until a batch lasts at least BATCH_NS or the count reaches 2^24. At 300
// ns a call, 128 calls take 38,400 ns, which is too short, so the result is 256. These trial runs
// also warm the caches before the samples that count.
long batch_size(const speed::Impl &impl, const uint8_t *in, size_t len, uint8_t *out) {
  long n = 1;
  while (n < (1L << 24) && batch_ns(impl, in, len, out, n) < BATCH_NS) n *= 2;
  return n;
}

// Binds the calling thread to the CPU it is on now, so that samples do not wander between cores.
// If the CPU is unknown or the binding fails, the run goes on unpinned.
void pin_to_this_core() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

// Outputs of libraries that compute the same function must agree, or the comparison measures
// different work.
bool outputs_agree(const std::vector<speed::Impl> &impls, const std::string &row, const uint8_t *in,
                   size_t len) {
  // Ours is a CTR-DRBG and libsodium's a ChaCha20 stream, so the bytes of this row cannot match.
  if (row == "DRBG generate") return true;
  // Default number of bytes to compare: ciphertext and tag for a seal, plaintext for an open,
  // otherwise 32. A 1024-byte seal compares 1040.
  const size_t out_len = row.find("seal") != std::string::npos   ? len + speed::TAG
                         : row.find("open") != std::string::npos ? len
                                                                 : 32;
  // The 64 spare bytes hold SHA-512's digest or a seal's tag at any len.
  std::vector<uint8_t> first(len + 64), other(len + 64);
  impls[0].run(in, len, first.data());
  for (size_t i = 1; i < impls.size(); ++i) {
    impls[i].run(in, len, other.data());
    // Digests and tags that are not 32 bytes long override the default.
    const size_t n = row == "MD5"        ? 16
                     : row == "SHA-1"    ? 20
                     : row == "SHA-512"  ? 64
                     : row == "Poly1305" ? 16
                                         : out_len;
    if (std::memcmp(first.data(), other.data(), n) != 0) {
      std::printf("  (%s output differs from %s)\n", impls[i].lib.c_str(), impls[0].lib.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::regex filter(".*");
  for (int i = 1; i < argc; ++i) {
    // The last filter given wins. The search is unanchored: "SHA-" selects SHA-1, SHA-256 and
    // SHA-512, but not SHA3-256.
    constexpr const char *flag = "--benchmark_filter=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) filter = std::regex(argv[i] + std::strlen(flag));
  }
  pin_to_this_core();
  speed::Table table;
  // Ours has to be added first: index 0 is read as ours below, and the peers start at 1.
  speed::add_ours(table);
  speed::add_botan(table);
  speed::add_sodium(table);
  speed::add_nettle(table);
  speed::add_cryptopp(table);
  speed::add_gcrypt(table);

  const std::vector<uint8_t> in(16384, 0x61);
  std::vector<uint8_t> out(16384 + 64);
  std::printf("%-24s %6s %10s %10s  %-28s %6s\n", "primitive", "bytes", "ours ns", "peer ns", "fastest peer",
              "ratio  | every peer, ns");
  for (const char *row : ROWS) {
    if (!std::regex_search(row, filter)) continue;
    // Throws if nothing was registered under the row's name.
    const auto &impls = table.at(row);
    for (size_t len : kSizes) {
      // A fixed-size row runs once, on the first pass, with len replaced by its own size: X25519
      // reports 32 bytes.
      if (only_size(row) != 0 && len != kSizes[0]) continue;
      if (only_size(row) != 0) len = only_size(row);
      const bool agree = outputs_agree(impls, row, in.data(), len);
      std::vector<long> n(impls.size());
      std::vector<double> best(impls.size(), std::numeric_limits<double>::infinity());
      // Each library gets its own count, so fast and slow ones run batches of similar duration.
      for (size_t i = 0; i < impls.size(); ++i) n[i] = batch_size(impls[i], in.data(), len, out.data());
      for (int r = 0; r < ROUNDS; ++r) {
        for (size_t k = 0; k < impls.size(); ++k) {
          // Shifts the starting library by one each round: three libraries run as 0 1 2, then 1 2
          // 0, then 2 0 1.
          const size_t i = (k + size_t(r)) % impls.size();
          for (int s = 0; s < SAMPLES; ++s)
            best[i] = std::min(best[i], batch_ns(impls[i], in.data(), len, out.data(), n[i]) / double(n[i]));
        }
      }
      // The search starts from the first peer, so a row needs at least one entry besides ours.
      size_t peer = 1;
      for (size_t i = 2; i < impls.size(); ++i)
        if (best[i] < best[peer]) peer = i;
      std::string others;
      for (size_t i = 1; i < impls.size(); ++i)
        others += "  " + impls[i].lib + " " + std::to_string(int(best[i]));
      // The ratio is our time over the fastest peer's: 50 ns against 100 ns prints 0.50, so below
      // 1 means ours is faster.
      std::printf("%-24s %6zu %10.1f %10.1f  %-28s %6.2f%s  |%s\n", row, len, best[0], best[peer],
                  impls[peer].lib.c_str(), best[0] / best[peer], agree ? "" : "  outputs differ",
                  others.c_str());
    }
  }
  return 0;
}
