#pragma once
// One usage metric as the metrics service takes it: name, time, value and its metadata entries in
// the metric's own key order. Every metric's unit is "None".

#include <cstdint>
#include <string>
#include <vector>

#include "base/debug.h"

namespace yeb_telemetry_core {

struct MetadataEntry {
  std::string key;
  // An absent field is sent as the empty text.
  std::string value;
  void debug_fmt(base::Formatter& f) const;
};

struct MetricDatum {
  std::string metric_name;
  // Milliseconds since the Unix epoch.
  int64_t epoch_timestamp = 0;
  double value = 1.0;
  std::vector<MetadataEntry> metadata;
  bool passive = false;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace yeb_telemetry_core
