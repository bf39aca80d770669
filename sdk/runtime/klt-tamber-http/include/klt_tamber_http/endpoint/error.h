#pragma once
// The error a rule-based endpoint resolver reports.

#include <string>

#include "base/error.h"

namespace klt_tamber_http::endpoint::error {

class ResolveEndpointError : public base::Error {
 public:
  explicit ResolveEndpointError(std::string message, base::BoxError source = {})
      : message_(std::move(message)), source_(std::move(source)) {}
  static ResolveEndpointError message(std::string message) {
    return ResolveEndpointError(std::move(message));
  }
  ResolveEndpointError with_source(base::BoxError source) && {
    source_ = std::move(source);
    return std::move(*this);
  }

  std::string display() const override { return message_; }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ResolveEndpointError")
        .field("message", message_)
        .field_with("source",
                    [&](base::Formatter& g) {
                      if (source_) {
                        g.debug_tuple("Some").field(source_).finish();
                      } else {
                        g.write("None");
                      }
                    })
        .finish();
  }
  const base::Error* source() const override { return source_.get(); }

 private:
  std::string message_;
  base::BoxError source_;
};

}  // namespace klt_tamber_http::endpoint::error
