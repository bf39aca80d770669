#pragma once
// The JSON a telemetry event is written as: the union's object with its one key.

#include <gtest/gtest.h>

#include <string>

#include "blvn_driftquill_client/types.h"
#include "klt_client_frame/json_codec.h"

namespace driftquill_test {

inline std::string body_of(const blvn_driftquill_client::types::TelemetryEvent& e) {
  std::string out;
  auto r = klt_client_frame::json_codec::write_value(klt_tamber_json::serialize::JsonValueWriter(out), e);
  EXPECT_TRUE(r.has_value()) << base::debug(e);
  return out;
}

}  // namespace driftquill_test
