#pragma once
// The throughput log of one streamed body: the last window of time cut into ten bins, each telling
// whether the stream moved bytes, was asked for data that was not ready, or was not asked at all,
// and the report that condenses them. A plain value: callers pass the current instant in.

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "base/debug.h"
#include "base/time.h"

namespace klt_tamber_runtime::client::http::body::minimum_throughput {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::http::body::minimum_throughput";

// Bytes per span of time, compared by rate.
struct Throughput {
  uint64_t bytes_read = 0;
  base::Duration per_time_elapsed;

  static Throughput zero() {
    return Throughput{.bytes_read = 0, .per_time_elapsed = base::Duration::from_secs(1)};
  }
  // Bytes per second; 0 over a zero duration.
  double bytes_per_second() const;
  // A strictly smaller rate.
  bool is_below(const Throughput& other) const { return bytes_per_second() < other.bytes_per_second(); }

  // The rate to three decimals: "1 B/s", "0.667 B/s", "2.5 B/s".
  std::string display() const;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Throughput")
        .field("bytes_read", bytes_read)
        .field("per_time_elapsed", per_time_elapsed)
        .finish();
  }
};

// In increasing precedence: merging two bins keeps the greater label.
enum class BinLabel { Empty, NoPolling, Pending, TransferredBytes };
void debug_fmt(base::Formatter& f, BinLabel label);

struct Bin {
  BinLabel label = BinLabel::Empty;
  uint64_t bytes = 0;
  void merge(const Bin& other);
  friend bool operator==(const Bin&, const Bin&) = default;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Bin").field("label", label).field("bytes", bytes).finish();
  }
};

// Ten bins, oldest first; entries at and after `length` are empty.
class LogBuffer {
 public:
  static constexpr size_t BIN_COUNT = 10;

  const std::array<Bin, BIN_COUNT>& entries() const { return entries_; }
  size_t length() const { return length_; }
  // Drops the oldest bin when all are in use.
  void push(Bin bin);
  // Merges into the newest bin in use (or becomes the first).
  void merge_into_tail(const Bin& bin);
  // Bins in use that recorded nothing count as not polled.
  void fill_gaps();

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("LogBuffer").field("entries", entries_).field("length", length_).finish();
  }

 private:
  std::array<Bin, BIN_COUNT> entries_{};
  size_t length_ = 0;
};

struct ThroughputReport {
  enum class Kind { NotEnoughData, NoPolling, Pending, Transferred, StreamComplete };
  Kind kind;
  Throughput throughput;  // the window's throughput for Transferred, else zero

  static ThroughputReport of(Kind k) { return ThroughputReport{.kind = k, .throughput = Throughput::zero()}; }
  friend bool operator==(const ThroughputReport& a, const ThroughputReport& b) {
    return a.kind == b.kind &&
           (a.kind != Kind::Transferred || (a.throughput.bytes_read == b.throughput.bytes_read &&
                                            a.throughput.per_time_elapsed == b.throughput.per_time_elapsed));
  }
  void debug_fmt(base::Formatter& f) const;
};

class ThroughputLogs {
 public:
  // `window` must not be zero; the bins are a tenth of it each.
  ThroughputLogs(base::Duration window, base::SystemTime now);

  base::Duration resolution() const { return resolution_; }
  // Polled at `now` with nothing ready.
  void push_pending(base::SystemTime now);
  // `bytes` moved at `now`; zero bytes still count as a transfer.
  void push_bytes_transferred(base::SystemTime now, uint64_t bytes);
  // True for the call that marked the stream complete.
  bool mark_complete();
  bool is_complete() const { return stream_complete_; }
  ThroughputReport report(base::SystemTime now);

  const LogBuffer& buffer() const { return buffer_; }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ThroughputLogs")
        .field("resolution", resolution_)
        .field("current_tail", current_tail_)
        .field("buffer", buffer_)
        .field("stream_complete", stream_complete_)
        .finish();
  }

 private:
  void catch_up(base::SystemTime now);
  void push(base::SystemTime now, Bin bin);

  base::Duration resolution_;
  base::SystemTime current_tail_;
  LogBuffer buffer_;
  bool stream_complete_ = false;
};

// Judging a report against a required minimum gives (violated, the throughput judged). Uploads and
// downloads differ in whose fault an idle window is: a request body the connection stopped asking
// for is a stall, a response body the caller stopped reading is not.
struct UploadReport {
  ThroughputReport report;
  std::pair<bool, Throughput> minimum_throughput_violated(const Throughput& minimum) const;
};
struct DownloadReport {
  ThroughputReport report;
  std::pair<bool, Throughput> minimum_throughput_violated(const Throughput& minimum) const;
};

}  // namespace klt_tamber_runtime::client::http::body::minimum_throughput
