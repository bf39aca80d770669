#pragma once
// What is known of the connection that carried a request, and the per-request slot through which
// the HTTP client hands it to the connection-poisoning interceptor. Poisoning keeps the engine's
// pool from ever handing the connection out again.

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/debug.h"

namespace klt_tamber_runtime_api::client::connection {

using SocketAddr = boost::asio::ip::tcp::endpoint;

// Copies share the poison action.
class ConnectionMetadata {
 public:
  class Builder;
  ConnectionMetadata(bool is_proxied, std::function<void()> poison)
      : is_proxied_(is_proxied), poison_(std::make_shared<const std::function<void()>>(std::move(poison))) {}

  bool is_proxied() const { return is_proxied_; }
  const std::optional<SocketAddr>& remote_addr() const { return remote_addr_; }
  const std::optional<SocketAddr>& local_addr() const { return local_addr_; }

  // Logs that the connection will not be reused, then runs the poison action. Idempotent for the
  // engine: a poisoned connection stays poisoned.
  void poison() const;
  // Holders of the poison action (for tests of its release).
  long holders() const { return poison_.use_count(); }

  // `TamberConnection { is_proxied: false, remote_addr: Some(127.0.0.1:443), local_addr: None }`
  void debug_fmt(base::Formatter& f) const;

 private:
  bool is_proxied_;
  std::optional<SocketAddr> remote_addr_;
  std::optional<SocketAddr> local_addr_;
  std::shared_ptr<const std::function<void()>> poison_;
};

// The proxy flag and the poison action are required: finishing without one is a defect of the
// caller and stops the run.
class ConnectionMetadata::Builder {
 public:
  Builder& proxied(bool p) {
    is_proxied_ = p;
    return *this;
  }
  Builder& remote_addr(SocketAddr a) {
    remote_addr_ = a;
    return *this;
  }
  Builder& local_addr(SocketAddr a) {
    local_addr_ = a;
    return *this;
  }
  Builder& poison_fn(std::function<void()> f) {
    poison_ = std::move(f);
    return *this;
  }
  ConnectionMetadata build();

 private:
  std::optional<bool> is_proxied_;
  std::optional<SocketAddr> remote_addr_;
  std::optional<SocketAddr> local_addr_;
  std::function<void()> poison_;
};

// One slot per attempt, shared by all copies: the HTTP client installs a loader when it dispatches
// the request, the interceptor asks it for the connection afterwards. The loader runs under the
// slot's lock, so it must not call back into the same slot.
class CaptureTamberConnection {
 public:
  using Loader = std::function<std::optional<ConnectionMetadata>()>;

  CaptureTamberConnection() : slot_(std::make_shared<Slot>()) {}

  // Replaces the loader; the previous one is dropped.
  void set_connection_retriever(Loader loader) const;
  // What the loader gives; nothing (with a debug line) when none was set.
  std::optional<ConnectionMetadata> get() const;

  bool same_slot(const CaptureTamberConnection& o) const { return slot_ == o.slot_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  struct Slot {
    std::mutex mu;
    Loader loader;
  };
  std::shared_ptr<Slot> slot_;
};

}  // namespace klt_tamber_runtime_api::client::connection
