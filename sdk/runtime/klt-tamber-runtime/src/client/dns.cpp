/*
 * Turns a host name into textual IP addresses through the system resolver. resolve_dns copies the
 * name into a closure, resolve hands the blocking lookup to a job and awaits it, and lookup either
 * answers an address literal itself or walks the getaddrinfo list. Resolver failures and
 * exceptions from the job both come out as ResolveDnsError.
 */
#include "klt_tamber_runtime/client/dns.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/io_error.h"

namespace klt_tamber_runtime::client::dns {

namespace {

using klt_tamber_runtime_api::client::dns::ResolveDnsError;
using Addresses = std::vector<std::string>;
using Lookup = base::Result<Addresses, ResolveDnsError>;

// Expects an IPv4 or IPv6 address: whatever is not AF_INET is read as IPv6, so the caller filters
// families first.
std::string to_text(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buf, sizeof buf);
  }
  return buf;
}

Lookup lookup(const std::string& name) {
  // A literal needs no resolver.
  unsigned char raw[sizeof(in6_addr)];
  if (inet_pton(AF_INET, name.c_str(), raw) == 1 || inet_pton(AF_INET6, name.c_str(), raw) == 1) {
    char buf[INET6_ADDRSTRLEN] = {};
    // A colon occurs in IPv6 text but not in dotted IPv4, so it tells which parse filled raw.
    // Printing it back normalises the spelling: 0:0:0:0:0:0:0:1 comes out as ::1.
    inet_ntop(name.find(':') == std::string::npos ? AF_INET : AF_INET6, raw, buf, sizeof buf);
    return Addresses{buf};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(name.c_str(), "0", &hints, &res);
  if (rc != 0) {
    base::IoError cause = rc == EAI_SYSTEM ? base::IoError::from_errno(errno)
                                           : base::IoError(base::IoErrorKind::Other, gai_strerror(rc));
    return base::err(ResolveDnsError(base::BoxError(std::move(cause))));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(res, freeaddrinfo);
  Addresses out;
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) out.push_back(to_text(ai->ai_addr));
  }
  return out;
}

base::Task<Lookup> resolve(std::string name) {
  // The job owns the name: a caller's time-out may end this frame while the lookup still runs.
  auto job = base::blocking_with(lookup, std::move(name));
  try {
    co_return co_await std::move(job);
  } catch (const std::exception& e) {
    co_return base::err(ResolveDnsError(base::BoxError(
        base::IoError(base::IoErrorKind::Other, std::string("the lookup task failed: ") + e.what()))));
  }
}

}  // namespace

klt_tamber_runtime_api::client::dns::DnsFuture SystemDnsResolver::resolve_dns(std::string_view name) const {
  // The view may no longer be valid when the future runs, so the closure keeps its own string.
  return klt_tamber_runtime_api::client::dns::DnsFuture::pending(
      [owned = std::string(name)]() { return resolve(owned); });
}

}  // namespace klt_tamber_runtime::client::dns
