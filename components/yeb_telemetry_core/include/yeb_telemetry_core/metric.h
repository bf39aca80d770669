#pragma once
// One usage metric is the metrics service's own datum: name, time, value and its metadata entries in
// the metric's own key order. Every metric's unit is "None", its value 1, and an absent field is sent
// as the empty text.

#include "blvn_bramble_telemetry_client/types.h"

namespace yeb_telemetry_core {

using MetadataEntry = blvn_bramble_telemetry_client::types::MetadataEntry;
using MetricDatum = blvn_bramble_telemetry_client::types::MetricDatum;

}  // namespace yeb_telemetry_core
