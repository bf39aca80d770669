// A throughput log fed arbitrary events at arbitrary instants, clock jumps backwards and far ahead
// included: never more than ten bins, and every report is one the window can give.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "klt_tamber_runtime/client/http/body/minimum_throughput/throughput.h"

namespace {
// Copies with memcpy because the input has no guaranteed alignment for T, then moves the cursor
// past the bytes read. On short input it returns false and changes nothing.
template <class T>
bool take(const uint8_t*& data, size_t& size, T& out) {
  if (size < sizeof(T)) return false;
  std::memcpy(&out, data, sizeof(T));
  data += sizeof(T);
  size -= sizeof(T);
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mt = klt_tamber_runtime::client::http::body::minimum_throughput;
  uint32_t window_ms = 0;
  if (!take(data, size, window_ms) || window_ms == 0) return 0;
  const auto start = *base::SystemTime::from_unix(0, 0);
  mt::ThroughputLogs log(base::Duration::from_millis(window_ms), start);
  const mt::Throughput minimum{.bytes_read = 1, .per_time_elapsed = base::Duration::from_secs(1)};
  uint8_t op = 0;
  int64_t secs = 0;
  uint32_t nanos = 0;
  // One event takes 13 bytes: 1 for op, 8 for secs and 4 for nanos. A partial event at the end
  // stops the loop.
  while (take(data, size, op) && take(data, size, secs) && take(data, size, nanos)) {
    // The remainder keeps the fraction below one second, while secs may be any 64-bit value, so an
    // instant that from_unix refuses is skipped.
    auto now = base::SystemTime::from_unix(secs, nanos % base::Duration::NANOS_PER_SEC);
    if (!now) continue;
    switch (op % 4) {
      case 0:
        log.push_pending(*now);
        break;
      case 1:
        // The byte count reuses nanos before the remainder is taken, so it can be anything from 0
        // to 4294967295.
        log.push_bytes_transferred(*now, static_cast<uint64_t>(nanos));
        break;
      case 2:
        log.mark_complete();
        break;
      default: {
        const auto report = log.report(*now);
        (void)mt::UploadReport{report}.minimum_throughput_violated(minimum);
        (void)mt::DownloadReport{report}.minimum_throughput_violated(minimum);
        (void)report.throughput.display();
        break;
      }
    }
    if (log.buffer().length() > mt::LogBuffer::BIN_COUNT) std::abort();
  }
  return 0;
}
