/*
 * Describes a connection and lets other code reach it on demand. `set_connection_retriever` puts a
 * loader in the slot, and `get` runs it to obtain the `ConnectionMetadata`, or returns nothing
 * while no loader is set. Calling `poison` on that metadata logs the event and runs the stored
 * callback if there is one.
 */
#include "klt_tamber_runtime_api/client/connection.h"

#include <string>

#include "base/fatal.h"
#include "base/log.h"

namespace klt_tamber_runtime_api::client::connection {

namespace {

constexpr std::string_view TARGET = "klt_tamber_runtime_api::client::connection";
constexpr std::string_view SEE_FOR_MORE_INFO = "https://docs.torvo.dev/cli/sdk/errors#connection-poisoning";

std::string addr_text(const SocketAddr& a) {
  const auto ip = a.address();
  std::string host = ip.to_string();
  // Brackets keep the colons of an IPv6 host apart from the port separator: ::1 with port 443
  // gives [::1]:443.
  if (ip.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(a.port());
}

void debug_addr(base::Formatter& f, const std::optional<SocketAddr>& a) {
  if (a) {
    f.debug_tuple("Some").field(base::Verbatim{addr_text(*a)}).finish();
  } else {
    f.write("None");
  }
}

}  // namespace

void ConnectionMetadata::poison() const {
  BASE_INFO(TARGET, "Connection encountered an issue and should not be re-used. Marking it for closure",
            base::log::f("see_for_more_info", std::string(SEE_FOR_MORE_INFO)));
  if (*poison_) (*poison_)();
}

void ConnectionMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TamberConnection")
      .field("is_proxied", is_proxied_)
      .field_with("remote_addr", [&](base::Formatter& g) { debug_addr(g, remote_addr_); })
      .field_with("local_addr", [&](base::Formatter& g) { debug_addr(g, local_addr_); })
      .finish();
}

ConnectionMetadata ConnectionMetadata::Builder::build() {
  // The proxy flag and the poison callback have no default, so leaving either out is fatal; the
  // two addresses may stay empty.
  if (!is_proxied_) base::fatal("is_proxied should be set for ConnectionMetadata");
  if (!poison_) base::fatal("poison_fn should be set for ConnectionMetadata");
  ConnectionMetadata m(*is_proxied_, std::move(poison_));
  m.remote_addr_ = remote_addr_;
  m.local_addr_ = local_addr_;
  return m;
}

void CaptureTamberConnection::set_connection_retriever(Loader loader) const {
  // Declared outside the locked block so that the old loader is destroyed after the mutex is
  // released, and whatever its destructor runs doesn't hold up the slot.
  Loader previous;
  {
    std::lock_guard lk(slot_->mu);
    previous = std::exchange(slot_->loader, std::move(loader));
  }
}

std::optional<ConnectionMetadata> CaptureTamberConnection::get() const {
  std::lock_guard lk(slot_->mu);
  if (!slot_->loader) {
    BASE_DEBUG(TARGET, "no loader was set on the CaptureTamberConnection");
    return std::nullopt;
  }
  // The loader runs with the mutex held, so a concurrent `set_connection_retriever` waits until it
  // returns.
  return slot_->loader();
}

void CaptureTamberConnection::debug_fmt(base::Formatter& f) const {
  bool has_loader;
  {
    std::lock_guard lk(slot_->mu);
    has_loader = static_cast<bool>(slot_->loader);
  }
  f.debug_struct("CaptureTamberConnection").field("loader_set", has_loader).finish();
}

}  // namespace klt_tamber_runtime_api::client::connection
