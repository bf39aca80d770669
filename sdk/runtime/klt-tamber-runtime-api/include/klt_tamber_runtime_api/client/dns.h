#pragma once
// Host name resolution.

#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/future.h"
#include "klt_tamber_runtime_api/shared.h"

namespace klt_tamber_runtime_api::client::dns {

class ResolveDnsError : public base::Error {
 public:
  explicit ResolveDnsError(base::BoxError source) : source_(std::move(source)) {}
  std::string display() const override { return "failed to perform DNS lookup"; }
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ResolveDnsError").field("source", source_).finish();
  }

 private:
  base::BoxError source_;
};

// Addresses as text, IPv4 or IPv6.
using DnsFuture = future::NowOrLater<base::Result<std::vector<std::string>, ResolveDnsError>>;

class ResolveDns {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedDnsResolver";
  virtual ~ResolveDns() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual DnsFuture resolve_dns(std::string_view name) const = 0;
};
using SharedDnsResolver = shared::Shared<ResolveDns>;

}  // namespace klt_tamber_runtime_api::client::dns
