#pragma once
// The call-metrics plugin of the credential operations; with a scope given it always builds.

#include <string_view>

#include "base/fatal.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime/client/metrics.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"

namespace klt_config::detail {

inline klt_tamber_runtime::client::metrics::MetricsRuntimePlugin call_metrics(
    std::string_view scope, klt_tamber_async::time::SharedTimeSource time_source,
    klt_tamber_runtime_api::client::orchestrator::Metadata metadata) {
  auto plugin = klt_tamber_runtime::client::metrics::MetricsRuntimePluginBuilder()
                    .with_scope(scope)
                    .with_time_source(std::move(time_source))
                    .with_metadata(std::move(metadata))
                    .build();
  if (!plugin) base::fatal("All required fields have been set");
  return std::move(*plugin);
}

}  // namespace klt_config::detail
