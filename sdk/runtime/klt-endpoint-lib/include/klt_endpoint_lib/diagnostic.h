#pragma once
// Keeps the last error the rules library reported during one resolution.

#include <optional>
#include <string>

#include "base/error.h"

namespace klt_endpoint_lib::diagnostic {

class DiagnosticCollector {
 public:
  // Replaces whatever was reported before.
  void report_error(std::string message) { last_ = std::move(message); }
  // The last report as an error, or none; the collector is empty afterwards.
  base::BoxError take_last_error() {
    if (!last_) return {};
    base::BoxError e(base::StringError(std::move(*last_)));
    last_.reset();
    return e;
  }

 private:
  std::optional<std::string> last_;
};

}  // namespace klt_endpoint_lib::diagnostic
