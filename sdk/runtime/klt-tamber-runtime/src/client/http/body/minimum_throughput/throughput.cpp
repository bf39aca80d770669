/*
 * Measures a stream's recent throughput and decides whether it is too low. ThroughputLogs keeps a
 * sliding window of ten time bins, moves it up to the time given by the caller, and merges each
 * event into the newest bin. Its report condenses the bins into one kind, which UploadReport and
 * DownloadReport turn into a verdict. They read NoPolling and Pending in opposite ways, because
 * the side that causes a silence differs with the direction.
 */
#include "klt_tamber_runtime/client/http/body/minimum_throughput/throughput.h"

#include <charconv>
#include <cmath>

#include "base/fatal.h"
#include "base/log.h"

namespace klt_tamber_runtime::client::http::body::minimum_throughput {

double Throughput::bytes_per_second() const {
  const double secs = per_time_elapsed.as_secs_f64();
  // A zero time span counts as no throughput, which avoids a division by zero.
  if (secs == 0.0) return 0.0;
  return static_cast<double>(bytes_read) / secs;
}

std::string Throughput::display() const {
  // Rounds to three decimals: 1000 bytes in 3 s become 333.333 B/s.
  const double rounded = std::round(bytes_per_second() * 1000.0) / 1000.0;
  // Fixed notation, shortest digits that read back as the same value.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed);
  if (ec != std::errc()) base::fatal("a finite double fits the buffer");
  return std::string(buf, end) + " B/s";
}

void debug_fmt(base::Formatter& f, BinLabel label) {
  switch (label) {
    case BinLabel::Empty:
      f.write("Empty");
      return;
    case BinLabel::NoPolling:
      f.write("NoPolling");
      return;
    case BinLabel::Pending:
      f.write("Pending");
      return;
    case BinLabel::TransferredBytes:
      f.write("TransferredBytes");
      return;
  }
}

void Bin::merge(const Bin& other) {
  // The greater label wins, so the result depends on the order of the BinLabel enumerators;
  // reordering them changes what a mixed bin reports. Bytes add up whichever label is kept.
  if (other.label > label) label = other.label;
  bytes += other.bytes;
}

void LogBuffer::push(Bin bin) {
  // A full buffer shifts left by one and loses its oldest bin, so entries run from oldest to
  // newest and the tail is the last used one.
  if (length_ == BIN_COUNT) {
    for (size_t i = 1; i < BIN_COUNT; ++i) entries_[i - 1] = entries_[i];
    entries_[BIN_COUNT - 1] = bin;
  } else {
    entries_[length_++] = bin;
  }
}

void LogBuffer::merge_into_tail(const Bin& bin) {
  // The buffer can still be empty here if the clock stepped back after construction, since
  // catch_up then opens no bin.
  if (length_ == 0) {
    entries_[0] = bin;
    length_ = 1;
  } else {
    entries_[length_ - 1].merge(bin);
  }
}

// Bins that were opened but saw no event become NoPolling. Slots beyond length_ are left alone,
// which lets report tell a quiet period from a window that has not filled yet.
void LogBuffer::fill_gaps() {
  for (size_t i = 0; i < length_; ++i) {
    if (entries_[i].label == BinLabel::Empty) entries_[i] = Bin{.label = BinLabel::NoPolling, .bytes = 0};
  }
}

void ThroughputReport::debug_fmt(base::Formatter& f) const {
  switch (kind) {
    case Kind::NotEnoughData:
      f.write("NotEnoughData");
      return;
    case Kind::NoPolling:
      f.write("NoPolling");
      return;
    case Kind::Pending:
      f.write("Pending");
      return;
    case Kind::Transferred:
      f.debug_tuple("Transferred").field(throughput).finish();
      return;
    case Kind::StreamComplete:
      f.write("StreamComplete");
      return;
  }
}

// current_tail_ is the exclusive end of the newest bin. It starts at now with no bins, so the
// first event at or after that time opens one. A resolution of zero is fatal because catch_up
// divides by it.
ThroughputLogs::ThroughputLogs(base::Duration window, base::SystemTime now) : current_tail_(now) {
  if (window.is_zero()) base::fatal("a throughput log needs a non-zero window");
  auto resolution = base::Duration::try_from_secs_f64(window.as_secs_f64() / 10.0);
  if (!resolution || resolution->is_zero()) base::fatal("a throughput log's window must be representable");
  resolution_ = *resolution;
}

void ThroughputLogs::catch_up(base::SystemTime now) {
  // Times inside the newest bin, or before it after a clock step back, open nothing; the event is
  // merged into the tail.
  if (now < current_tail_) return;
  // After a long gap only the last ten bins stay: skip the periods that would fall out at once, so
  // a clock that jumps ahead costs ten steps, not one per period.
  auto gap = now.duration_since(current_tail_);
  if (gap) {
    const unsigned __int128 periods = gap->as_nanos() / resolution_.as_nanos();
    if (periods > LogBuffer::BIN_COUNT) {
      // At 100 ms per bin, a gap of 5 s is 50 periods: 40 are skipped, moving the tail by 4 s, and
      // the loop below opens the rest. The arithmetic is 128-bit because nanosecond counts can
      // exceed 64 bits.
      const unsigned __int128 skip_nanos = (periods - LogBuffer::BIN_COUNT) * resolution_.as_nanos();
      const unsigned __int128 per_sec = base::Duration::NANOS_PER_SEC;
      if (skip_nanos / per_sec <= UINT64_MAX) {
        const auto skip = base::Duration::checked_new(static_cast<uint64_t>(skip_nanos / per_sec),
                                                      static_cast<uint64_t>(skip_nanos % per_sec));
        if (skip) {
          if (auto moved = current_tail_.checked_add(*skip)) current_tail_ = *moved;
        }
      }
    }
  }
  while (now >= current_tail_) {
    auto next = current_tail_.checked_add(resolution_);
    if (!next) break;  // the end of representable time: no later bin can open
    current_tail_ = *next;
    buffer_.push(Bin{});
  }
}

void ThroughputLogs::push(base::SystemTime now, Bin bin) {
  catch_up(now);
  buffer_.merge_into_tail(bin);
  // Runs after the merge, so the tail already has its event's label and only the skipped bins turn
  // into NoPolling.
  buffer_.fill_gaps();
}

void ThroughputLogs::push_pending(base::SystemTime now) {
  push(now, Bin{.label = BinLabel::Pending, .bytes = 0});
}

void ThroughputLogs::push_bytes_transferred(base::SystemTime now, uint64_t bytes) {
  push(now, Bin{.label = BinLabel::TransferredBytes, .bytes = bytes});
}

// True only for the call that completes the log; repeated calls return false.
bool ThroughputLogs::mark_complete() { return !std::exchange(stream_complete_, true); }

ThroughputReport ThroughputLogs::report(base::SystemTime now) {
  using Kind = ThroughputReport::Kind;
  // Completion comes before the bins, so silence after the end is not judged.
  if (stream_complete_) return ThroughputReport::of(Kind::StreamComplete);
  catch_up(now);
  buffer_.fill_gaps();

  size_t no_polling = 0;
  bool transferred = false;
  bool empty = false;
  uint64_t bytes = 0;
  // Looks at unused slots as well: an Empty label there means that the window is not full yet. A
  // single transferring bin makes the whole window Transferred, with its bytes spread over all ten
  // bins.
  for (size_t i = 0; i < LogBuffer::BIN_COUNT; ++i) {
    const Bin& bin = buffer_.entries()[i];
    if (bin.label == BinLabel::Empty) empty = true;
    if (bin.label == BinLabel::NoPolling) ++no_polling;
    if (bin.label == BinLabel::TransferredBytes) transferred = true;
    if (i < buffer_.length()) bytes += bin.bytes;
  }
  if (empty) return ThroughputReport::of(Kind::NotEnoughData);
  if (transferred) {
    auto window = resolution_.checked_mul(LogBuffer::BIN_COUNT).value_or(base::Duration::max());
    return ThroughputReport{.kind = Kind::Transferred,
                            .throughput = Throughput{.bytes_read = bytes, .per_time_elapsed = window}};
  }
  // Without any transfer, five or more unpolled bins out of ten give NoPolling; four unpolled and
  // six pending give Pending.
  return ThroughputReport::of(no_polling >= LogBuffer::BIN_COUNT / 2 ? Kind::NoPolling : Kind::Pending);
}

namespace {

std::pair<bool, Throughput> judge(const Throughput& t, const Throughput& minimum) {
  if (t.is_below(minimum)) {
    BASE_DEBUG(TARGET, "current throughput: " + t.display() + " is below minimum: " + minimum.display());
    return {true, t};
  }
  return {false, t};
}

std::pair<bool, Throughput> not_violated() { return {false, Throughput::zero()}; }

std::pair<bool, Throughput> stalled_by_user() {
  BASE_DEBUG(TARGET, "the user has stalled; this will not become a minimum throughput violation");
  return not_violated();
}

std::pair<bool, Throughput> not_enough_data() {
  BASE_TRACE(TARGET, "not enough data to decide if minimum throughput has been violated");
  return not_violated();
}

}  // namespace

std::pair<bool, Throughput> UploadReport::minimum_throughput_violated(const Throughput& minimum) const {
  using Kind = ThroughputReport::Kind;
  switch (report.kind) {
    case Kind::StreamComplete:
      return not_violated();
    case Kind::NotEnoughData:
      return not_enough_data();
    case Kind::NoPolling:
      // In an upload, no polling means the connection has stopped asking for data, which counts as
      // zero throughput. Pending means the connection waits for the caller's body, so the caller
      // is not penalised with an error.
      return judge(Throughput::zero(), minimum);
    case Kind::Pending:
      return stalled_by_user();
    case Kind::Transferred:
      break;
  }
  return judge(report.throughput, minimum);
}

std::pair<bool, Throughput> DownloadReport::minimum_throughput_violated(const Throughput& minimum) const {
  using Kind = ThroughputReport::Kind;
  switch (report.kind) {
    case Kind::StreamComplete:
      return not_violated();
    case Kind::NotEnoughData:
      return not_enough_data();
    case Kind::NoPolling:
      // In a download, no polling means the caller is not reading, which is no violation. Pending
      // means a reader is waiting and nothing arrives, so it counts as zero throughput.
      return stalled_by_user();
    case Kind::Pending:
      return judge(Throughput::zero(), minimum);
    case Kind::Transferred:
      break;
  }
  return judge(report.throughput, minimum);
}

}  // namespace klt_tamber_runtime::client::http::body::minimum_throughput
