/*
 * Checks how timed poll events become a throughput verdict. Events pushed into a `ThroughputLogs`
 * land in bins of a tenth of the window, `report` condenses those bins into one kind, and
 * `UploadReport` and `DownloadReport` hold that kind against a minimum rate. No clock runs here:
 * the time is an argument, given as an offset from `T`, so a test can hit the edge of a bin
 * exactly or even go backwards. Reporting also moves a log that is not complete up to the given
 * time, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "klt_tamber_runtime/client/http/body/minimum_throughput/throughput.h"

namespace {

using namespace klt_tamber_runtime::client::http::body::minimum_throughput;
using Kind = ThroughputReport::Kind;

const base::SystemTime T = *base::SystemTime::from_unix(1'700'000'000, 0);
base::SystemTime at(uint64_t ms) { return *T.checked_add(base::Duration::from_millis(ms)); }

// Starts at `T`, so with ten bins of 100 ms an event at `at(ms)` falls in bin ms / 100, counted
// from 0, as long as the window has not moved on.
ThroughputLogs one_second_log() { return ThroughputLogs(base::Duration::from_secs(1), T); }

Throughput per(uint64_t bytes, base::Duration d) {
  return Throughput{.bytes_read = bytes, .per_time_elapsed = d};
}

TEST(Throughput, DisplaysItsRateToThreeDecimals) {
  struct Case {
    Throughput t;
    std::string text;
  };
  // Rates are rounded to three decimals and trailing zeros dropped: 2/3 gives 0.667, 5/2 gives
  // 2.5. A zero duration gives 0 and not a division by zero. The largest count prints as 2^64, one
  // more than `UINT64_MAX`, because a double can't hold that value exactly.
  const std::vector<Case> cases = {
      {per(1, base::Duration::from_secs(1)), "1 B/s"},
      {per(1, base::Duration::from_secs(3)), "0.333 B/s"},
      {per(2, base::Duration::from_secs(3)), "0.667 B/s"},
      {per(5, base::Duration::from_secs(2)), "2.5 B/s"},
      {per(1000, base::Duration::from_secs(1)), "1000 B/s"},
      {per(7, base::Duration::zero()), "0 B/s"},
      {Throughput::zero(), "0 B/s"},
      // Large rates stay in plain notation.
      {per(UINT64_MAX, base::Duration::from_secs(1)), "18446744073709551616 B/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.display(), c.text) << base::debug(c.t);
  EXPECT_EQ(base::debug(per(2, base::Duration::from_millis(1500))),
            "Throughput { bytes_read: 2, per_time_elapsed: 1.5s }");
  EXPECT_TRUE(Throughput::zero().is_below(per(1, base::Duration::from_secs(1))));
  // 2 bytes in 2 s is exactly 1 B/s, and a rate equal to the minimum is not below it.
  EXPECT_FALSE(per(2, base::Duration::from_secs(2)).is_below(per(1, base::Duration::from_secs(1))));
}

TEST(ThroughputLogs, NeedsTenBinsBeforeItJudges) {
  auto log = one_second_log();
  EXPECT_EQ(log.resolution(), base::Duration::from_millis(100));
  log.push_pending(T);
  EXPECT_EQ(log.buffer().length(), 1u);
  // Asking for a report fills in the bins up to the time asked about. 899 ms lies in bin 8, so
  // nine bins exist and that is one too few; 900 ms opens the tenth.
  EXPECT_EQ(log.report(at(899)).kind, Kind::NotEnoughData);
  EXPECT_EQ(log.buffer().length(), 9u);
  EXPECT_NE(log.report(at(900)).kind, Kind::NotEnoughData);
  EXPECT_EQ(log.buffer().length(), 10u);
}

TEST(ThroughputLogs, CondensesTheWindow) {
  struct Case {
    std::string name;
    std::function<void(ThroughputLogs&)> events;
    uint64_t report_at_ms;
    ThroughputReport expected;
  };
  const auto window = base::Duration::from_secs(1);
  // Bytes anywhere in the window decide the kind, even with nine of the ten bins not polled, and
  // the rate is taken over the full window rather than over the bins that had data. Without bytes,
  // the balance between bins not polled and bins pending decides.
  const std::vector<Case> cases = {
      {"polled every few milliseconds, nothing ready",
       [](ThroughputLogs& l) {
         // Polls 7 ms apart put many events in one bin, which must still count as a single pending
         // bin.
         for (uint64_t ms = 0; ms < 1000; ms += 7) l.push_pending(at(ms));
       },
       999, ThroughputReport::of(Kind::Pending)},
      {"one empty chunk",
       [](ThroughputLogs& l) {
         // An empty chunk counts as a transfer of 0 bytes, so the last bin turns the verdict from
         // pending to transferred at a rate of 0.
         for (uint64_t ms = 0; ms < 1000; ms += 100) l.push_pending(at(ms));
         l.push_bytes_transferred(at(950), 0);
       },
       999, ThroughputReport{.kind = Kind::Transferred, .throughput = per(0, window)}},
      {"one bin of 1000 bytes, nine not polled",
       [](ThroughputLogs& l) { l.push_bytes_transferred(at(0), 1000); }, 950,
       ThroughputReport{.kind = Kind::Transferred, .throughput = per(1000, window)}},
      {"five not polled, five pending",
       [](ThroughputLogs& l) {
         // Bins 0 and 6 to 9 are pending and bins 1 to 5 are not polled. Five against five is a
         // tie, which goes to not polled.
         l.push_pending(at(0));
         for (uint64_t ms = 600; ms < 1000; ms += 100) l.push_pending(at(ms));
       },
       950, ThroughputReport::of(Kind::NoPolling)},
      {"four not polled, six pending",
       [](ThroughputLogs& l) {
         // One more poll, at 500 ms, leaves only bins 1 to 4 not polled, and the verdict tips to
         // pending.
         l.push_pending(at(0));
         for (uint64_t ms = 500; ms < 1000; ms += 100) l.push_pending(at(ms));
       },
       950, ThroughputReport::of(Kind::Pending)},
      {"silent for seconds", [](ThroughputLogs& l) { l.push_bytes_transferred(at(0), 50); }, 4000,
       ThroughputReport::of(Kind::NoPolling)},
      {"bytes only count inside the window",
       [](ThroughputLogs& l) {
         // At 1550 ms the window holds bins 6 to 15, so the 500 bytes of bin 0 are gone and only
         // the 3 bytes of bin 15 count.
         l.push_bytes_transferred(at(0), 500);
         l.push_bytes_transferred(at(1500), 3);
       },
       1550, ThroughputReport{.kind = Kind::Transferred, .throughput = per(3, window)}},
  };
  for (const auto& c : cases) {
    // A new log for each case, as both the events and the report change it.
    auto log = one_second_log();
    c.events(log);
    EXPECT_EQ(log.report(at(c.report_at_ms)), c.expected) << c.name << ": " << base::debug(log);
  }
}

TEST(ThroughputLogs, EventsInOneBinKeepTheStrongestLabel) {
  auto log = one_second_log();
  // Bin 0 gets its bytes before the pending poll and bin 1 after it. Both must end as transferred,
  // so the order within a bin makes no difference.
  log.push_bytes_transferred(at(10), 4);
  log.push_pending(at(20));
  log.push_pending(at(110));
  log.push_bytes_transferred(at(120), 6);
  ASSERT_EQ(log.buffer().length(), 2u);
  EXPECT_EQ(log.buffer().entries()[0], (Bin{.label = BinLabel::TransferredBytes, .bytes = 4}));
  EXPECT_EQ(log.buffer().entries()[1], (Bin{.label = BinLabel::TransferredBytes, .bytes = 6}));
  // Bins that passed without an event are filled as not polled when the next event comes.
  log.push_pending(at(450));
  // 450 ms lies in bin 4, so bins 2 and 3 are the ones skipped. The log now has five bins; entry 5
  // is a slot not yet used, which `entries()` shows as empty.
  EXPECT_EQ(log.buffer().entries()[2].label, BinLabel::NoPolling);
  EXPECT_EQ(log.buffer().entries()[4].label, BinLabel::Pending);
  EXPECT_EQ(log.buffer().entries()[5].label, BinLabel::Empty);
}

TEST(ThroughputLogs, AClockThatStepsBackAddsNoBin) {
  auto log = one_second_log();
  log.push_pending(at(350));
  ASSERT_EQ(log.buffer().length(), 4u);
  // By its time this event belongs to bin 1, but it goes into the newest bin, number 3, and lifts
  // its label from pending to transferred.
  log.push_bytes_transferred(at(100), 9);
  EXPECT_EQ(log.buffer().length(), 4u);
  EXPECT_EQ(log.buffer().entries()[3], (Bin{.label = BinLabel::TransferredBytes, .bytes = 9}));
  // Before the first catch-up the first event opens the first bin itself.
  ThroughputLogs early(base::Duration::from_secs(1), at(500));
  early.push_pending(at(0));
  EXPECT_EQ(early.buffer().length(), 1u);
}

TEST(ThroughputLogs, AFarJumpOfTheClockKeepsOnlyTheLastWindow) {
  auto log = one_second_log();
  log.push_bytes_transferred(at(0), 100);
  // Thirty years ahead: the log must not step through every bin in between.
  const auto later = *T.checked_add(base::Duration::from_secs(30ull * 365 * 24 * 3600));
  // Thirty years are about 9.5 billion bins of 100 ms. The result is the same as for a short
  // silence: ten bins, none polled, and the 100 bytes forgotten.
  EXPECT_EQ(log.report(later).kind, Kind::NoPolling);
  EXPECT_EQ(log.buffer().length(), 10u);
  // The log must stay usable after the jump: this event joins the newest bin and its 5 bytes are
  // all that the window holds.
  log.push_bytes_transferred(later, 5);
  EXPECT_EQ(log.report(later), (ThroughputReport{.kind = Kind::Transferred,
                                                 .throughput = per(5, base::Duration::from_secs(1))}));
}

TEST(ThroughputLogs, ACompleteStreamReportsSoWithoutTouchingTheBins) {
  auto log = one_second_log();
  log.push_pending(T);
  EXPECT_TRUE(log.mark_complete());
  // Only the first call returns true, so a caller can tell whether it was the one that completed
  // the stream.
  EXPECT_FALSE(log.mark_complete());
  EXPECT_EQ(log.report(at(5000)).kind, Kind::StreamComplete);
  // Still one bin, though the report was asked for 5 s in: a complete log answers before it would
  // fill in the time passed.
  EXPECT_EQ(log.buffer().length(), 1u);
  // Bytes that arrive after completion don't reopen the log.
  log.push_bytes_transferred(at(5000), 3);
  EXPECT_EQ(log.report(at(9000)).kind, Kind::StreamComplete);
}

TEST(ThroughputReports, UploadsAndDownloadsBlameDifferentSides) {
  const auto minimum = per(1, base::Duration::from_secs(1));
  const auto slow = per(1, base::Duration::from_secs(2));
  struct Case {
    ThroughputReport report;
    bool upload_violated;
    bool download_violated;
  };
  // No polling means the side that should pull the body has stopped: that violates an upload's
  // minimum, but in a download it is the user's own pause. Pending means the body had nothing to
  // give, and the blame is the other way round. Measured rates are treated alike: 0.5 B/s violates
  // both, exactly 1 B/s neither.
  const std::vector<Case> cases = {
      {ThroughputReport::of(Kind::StreamComplete), false, false},
      {ThroughputReport::of(Kind::NotEnoughData), false, false},
      {ThroughputReport::of(Kind::NoPolling), true, false},
      {ThroughputReport::of(Kind::Pending), false, true},
      {ThroughputReport{.kind = Kind::Transferred, .throughput = slow}, true, true},
      {ThroughputReport{.kind = Kind::Transferred, .throughput = minimum}, false, false},
  };
  for (const auto& c : cases) {
    const auto up = UploadReport{c.report}.minimum_throughput_violated(minimum);
    const auto down = DownloadReport{c.report}.minimum_throughput_violated(minimum);
    EXPECT_EQ(up.first, c.upload_violated) << base::debug(c.report);
    EXPECT_EQ(down.first, c.download_violated) << base::debug(c.report);
    // The second half of the result is the rate that was judged. Kinds without a measured rate
    // give zero, even those that violate nothing.
    const auto judged = c.report.kind == Kind::Transferred ? c.report.throughput : Throughput::zero();
    EXPECT_EQ(up.second.display(), judged.display());
    EXPECT_EQ(down.second.display(), judged.display());
  }
}

TEST(ThroughputReports, LogTheVerdict) {
  // Has to exist before the reports are judged, and at trace level so that the quieter messages
  // are kept too.
  base::log::ScopedCapture capture(base::log::Level::Trace);
  const auto minimum = per(1, base::Duration::from_secs(1));
  (void)DownloadReport{ThroughputReport::of(Kind::Pending)}.minimum_throughput_violated(minimum);
  (void)DownloadReport{ThroughputReport::of(Kind::NoPolling)}.minimum_throughput_violated(minimum);
  (void)UploadReport{ThroughputReport::of(Kind::NotEnoughData)}.minimum_throughput_violated(minimum);
  std::vector<std::string> messages;
  for (const auto& e : capture.sink().events()) messages.push_back(e.message);
  // The lists are compared whole, so each of the three judgements must log exactly one message, in
  // the order of the calls.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "current throughput: 0 B/s is below minimum: 1 B/s",
                          "the user has stalled; this will not become a minimum throughput violation",
                          "not enough data to decide if minimum throughput has been violated",
                      }));
}

}  // namespace
