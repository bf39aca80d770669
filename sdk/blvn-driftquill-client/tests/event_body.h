#pragma once
// The JSON a telemetry event is written as: the union's object with its one key.

#include <gtest/gtest.h>

#include <string>

#include "blvn_driftquill_client/serde.h"

namespace driftquill_test {

inline std::string body_of(const blvn_driftquill_client::types::TelemetryEvent& e) {
  std::string out;
  klt_tamber_json::serialize::JsonObjectWriter o(out);
  auto r = blvn_driftquill_client::serde::ser_telemetry_event(o, e);
  EXPECT_TRUE(r.has_value()) << base::debug(e);
  o.finish();
  return out;
}

}  // namespace driftquill_test
