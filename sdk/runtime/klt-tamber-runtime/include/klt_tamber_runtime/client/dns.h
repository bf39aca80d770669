#pragma once
// Host names resolved by the operating system, on the runtime's blocking pool.

#include <string_view>

#include "klt_tamber_runtime_api/client/dns.h"

namespace klt_tamber_runtime::client::dns {

class SystemDnsResolver final : public klt_tamber_runtime_api::client::dns::ResolveDns {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("SystemDnsResolver"); }
  // An address literal is its own answer; anything else asks the system resolver. The addresses
  // come in the resolver's order, duplicates kept.
  klt_tamber_runtime_api::client::dns::DnsFuture resolve_dns(std::string_view name) const override;
};

}  // namespace klt_tamber_runtime::client::dns
