#pragma once
// Which HTTP client is in use, for the user agent.

#include <optional>
#include <string>

#include "base/debug.h"

namespace klt_tamber_runtime_api::client::connector_metadata {

struct ConnectorMetadata {
  std::string name;
  std::optional<std::string> version;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ConnectorMetadata").field("name", name).field("version", version).finish();
  }
};

}  // namespace klt_tamber_runtime_api::client::connector_metadata
