#pragma once
// Failures of endpoint resolution and of applying an endpoint to a request.

#include <string>
#include <utility>
#include <variant>

#include "base/debug.h"
#include "base/error.h"

namespace klt_tamber_runtime_api::client::endpoint::error {

using base::BoxError;

class ResolveEndpointError : public base::Error {
 public:
  explicit ResolveEndpointError(std::string message, BoxError source = {})
      : message_(std::move(message)), source_(std::move(source)) {}
  std::string display() const override { return message_; }
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ResolveEndpointError")
        .field("message", message_)
        .field_with("source",
                    [&](base::Formatter& ff) {
                      if (source_) {
                        ff.debug_tuple("Some").field(source_).finish();
                      } else {
                        ff.write("None");
                      }
                    })
        .finish();
  }

 private:
  std::string message_;
  BoxError source_;
};

struct InvalidEndpointReason {
  struct EndpointMustHaveScheme {};
  struct FailedToConstructAuthority {
    std::string authority;
    BoxError source;
  };
  struct FailedToConstructUri {
    BoxError source;
  };
  std::variant<EndpointMustHaveScheme, FailedToConstructAuthority, FailedToConstructUri> v;
  void debug_fmt(base::Formatter& f) const {
    if (std::holds_alternative<EndpointMustHaveScheme>(v)) {
      f.write("EndpointMustHaveScheme");
    } else if (const auto* a = std::get_if<FailedToConstructAuthority>(&v)) {
      f.debug_struct("FailedToConstructAuthority")
          .field("authority", a->authority)
          .field("source", a->source)
          .finish();
    } else {
      f.debug_struct("FailedToConstructUri")
          .field("source", std::get<FailedToConstructUri>(v).source)
          .finish();
    }
  }
};

class InvalidEndpointError : public base::Error {
 public:
  explicit InvalidEndpointError(InvalidEndpointReason kind) : kind_(std::move(kind)) {}
  const InvalidEndpointReason& kind() const { return kind_; }
  std::string display() const override {
    switch (kind_.v.index()) {
      case 0:
        return "endpoint must have a scheme";
      case 1:
        return "failed to construct the endpoint authority";
      default:
        return "failed to construct the endpoint URI";
    }
  }
  const base::Error* source() const override {
    if (const auto* a = std::get_if<InvalidEndpointReason::FailedToConstructAuthority>(&kind_.v))
      return a->source.get();
    if (const auto* u = std::get_if<InvalidEndpointReason::FailedToConstructUri>(&kind_.v))
      return u->source.get();
    return nullptr;
  }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("InvalidEndpointError").field("kind", kind_).finish();
  }

 private:
  InvalidEndpointReason kind_;
};

}  // namespace klt_tamber_runtime_api::client::endpoint::error
