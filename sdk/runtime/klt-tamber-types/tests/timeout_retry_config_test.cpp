/*
 * Tests how client settings are merged and parsed. Timeout values are stored in the layers of a
 * ConfigBag and folded into one result by MergeTimeoutConfig, while retry modes and checksum
 * options are read from text. The two text parsers ignore case but treat surrounding whitespace
 * differently. The small helpers at the top only shorten the tables of four-field timeout values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "klt_tamber_types/checksum_config.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_tamber_types/retry.h"
#include "klt_tamber_types/timeout.h"

namespace {

using base::Duration;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::Layer;
using klt_tamber_types::timeout::MergeTimeoutConfig;
using klt_tamber_types::timeout::TimeoutConfig;
using T = TimeoutConfig::Timeout;

// All four parameters have the same type, so a swapped pair still compiles; the tables below rely
// on the order connect, read, operation, attempt.
TimeoutConfig config(T connect, T read, T op, T attempt) {
  TimeoutConfig c;
  c.connect_timeout = connect;
  c.read_timeout = read;
  c.operation_timeout = op;
  c.operation_attempt_timeout = attempt;
  return c;
}
T secs(uint64_t s) { return T::set(Duration::from_secs(s)); }
// Unset and disabled both read back as no duration, but they merge differently: an unset field can
// be filled from elsewhere, a disabled one is kept.
const T U = T::unset();
const T D = T::disabled();

TEST(TimeoutConfig, RendersAndReadsAsOptionalDurations) {
  const auto c = config(T::set(Duration::from_millis(3100)), D, U, U);
  EXPECT_EQ(base::debug(c),
            "TimeoutConfig { connect_timeout: Set(3.1s), read_timeout: Disabled, operation_timeout: Unset, "
            "operation_attempt_timeout: Unset }");
  EXPECT_EQ(c.connect_timeout_value(), Duration::from_millis(3100));
  EXPECT_EQ(c.read_timeout_value(), std::nullopt);
  EXPECT_EQ(c.operation_timeout_value(), std::nullopt);
  EXPECT_TRUE(c.any_timeout_set());
  // Disabled fields do not count as set, so only a real duration makes this true.
  EXPECT_FALSE(TimeoutConfig::all_disabled().any_timeout_set());

  auto filled = config(U, secs(1), U, U);
  // Connect is unset and takes 2s; read keeps its own 1s over the offered 9s; operation takes
  // Disabled, which also fills a gap; attempt is unset on both sides and stays so.
  filled.fill_unset_from(config(secs(2), secs(9), D, U));
  EXPECT_EQ(filled, config(secs(2), secs(1), D, U));
}

// Layers newest first; `std::nullopt` is an explicit unset in that layer.
TEST(MergeTimeoutConfig, FoldsTheLayers) {
  struct Case {
    const char* name;
    std::vector<std::optional<TimeoutConfig>> newest_first;
    TimeoutConfig expected;
  };
  // In the second case the newest value holds no duration, so the fold stops there and connect
  // stays unset although an older layer has 1s. In the third, an explicit unset in the older layer
  // discards even the newer 5s. In the fourth, the newest 30s wins for operation, and the middle
  // layer's Disabled fills attempt before the oldest layer's 5s is reached.
  const Case cases[] = {
      {"newest sets one, the defaults disable the rest",
       {config(secs(5), U, U, U), TimeoutConfig::all_disabled()},
       config(secs(5), D, D, D)},
      {"a newest value that sets nothing hides older layers",
       {config(U, D, U, U), config(secs(1), secs(2), U, U)},
       config(U, D, U, U)},
      {"an explicit unset disables everything",
       {config(secs(5), U, U, U), std::nullopt},
       TimeoutConfig::all_disabled()},
      {"a middle Disabled beats an older Set",
       {config(U, U, secs(30), U), config(U, U, secs(10), D), config(U, U, U, secs(5))},
       config(U, U, secs(30), D)},
      {"nothing stored anywhere", {}, TimeoutConfig::all_disabled()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigBag bag;
    // The bag's head layer is the newest; frozen layers are pushed oldest first.
    for (size_t i = c.newest_first.size(); i-- > 1;) {
      // With three entries the loop visits indexes 2 and 1, leaving index 0 for the head layer
      // below. For an empty list the condition 0 > 1 fails at once, so the wrapped index is never
      // used.
      Layer layer("layer " + std::to_string(i));
      if (c.newest_first[i]) {
        layer.store_put(*c.newest_first[i]);
      } else {
        // An explicit unset is recorded in the layer, which differs from leaving the layer without
        // an entry.
        layer.mark_unset<TimeoutConfig>();
      }
      bag.push_layer(std::move(layer));
    }
    // The empty list leaves the bag untouched, to test the result when nothing was stored.
    if (!c.newest_first.empty()) {
      if (c.newest_first[0]) {
        bag.interceptor_state().store_put(*c.newest_first[0]);
      } else {
        bag.interceptor_state().mark_unset<TimeoutConfig>();
      }
    }
    EXPECT_EQ(bag.sourced_get<MergeTimeoutConfig>(), c.expected)
        << base::debug(bag.sourced_get<MergeTimeoutConfig>());
  }
}

TEST(RetryMode, ParsesTrimmedTextIgnoringCase) {
  using klt_tamber_types::retry::parse_retry_mode;
  using klt_tamber_types::retry::RetryMode;
  struct Case {
    const char* text;
    std::optional<RetryMode> mode;
    const char* message;
  };
  // The third text is wrapped in U+3000 and U+00A0, so trimming has to know Unicode spaces and not
  // just ASCII ones. Its literal is split because the "a" of "adaptive" would otherwise be read as
  // another hex digit of the escape. Failed rows expect the trimmed text in the error: " legacy "
  // is reported as "legacy".
  const Case cases[] = {
      {"  Standard\n", RetryMode::Standard, nullptr},
      {"ADAPTIVE", RetryMode::Adaptive, nullptr},
      {"\xE3\x80\x80"
       "adaptive\xC2\xA0",
       RetryMode::Adaptive, nullptr},
      {"legacy", std::nullopt, "legacy"},
      {" legacy ", std::nullopt, "legacy"},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_retry_mode(c.text);
    if (c.mode) {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, *c.mode);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.message);
    }
  }
  EXPECT_EQ(
      parse_retry_mode(" legacy ").error().display(),
      "error parsing string 'legacy' as RetryMode, valid options are: [\n    Standard,\n    Adaptive,\n]");
  EXPECT_EQ(base::debug(parse_retry_mode("x").error()), "RetryModeParseError { message: \"x\" }");
  EXPECT_EQ(base::debug(klt_tamber_types::retry::ReconnectMode::ReuseAllConnections), "ReuseAllConnections");
}

TEST(ChecksumConfig, ParsesWithoutTrimming) {
  using namespace klt_tamber_types::checksum_config;
  auto supported = parse_request_checksum_calculation("When_Supported");
  ASSERT_TRUE(supported);
  EXPECT_EQ(*supported, RequestChecksumCalculation::WhenSupported);
  auto required = parse_response_checksum_validation("WHEN_REQUIRED");
  ASSERT_TRUE(required);
  EXPECT_EQ(*required, ResponseChecksumValidation::WhenRequired);

  // Unlike the retry mode, a leading space makes the value unknown, and the message quotes it with
  // the space kept.
  auto blank = parse_request_checksum_calculation(" when_required");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(),
            "unknown request_checksum_calculation value \" when_required\", please pass a known name "
            "(\"when_supported\", \"when_required\")");
  // An empty string is an unknown value too; it does not fall back to a default.
  auto empty = parse_response_checksum_validation("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "unknown response_checksum_validation value \"\", please pass a known name (\"when_supported\", "
            "\"when_required\")");
  EXPECT_EQ(base::debug(empty.error()),
            "UnknownResponseChecksumValidationError { response_checksum_validation: \"\" }");
}

}  // namespace
