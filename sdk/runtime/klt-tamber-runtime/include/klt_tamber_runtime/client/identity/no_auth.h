/*
 * Supplies a ready-made identity through the same resolver interface that real credentials use, so
 * code that resolves identities needs no special case for operations without authentication.
 */
#pragma once
// The identity of operations that need no authentication: empty, and never expiring.

#include <string_view>

#include "klt_tamber_runtime_api/client/identity.h"

namespace klt_tamber_runtime::client::identity::no_auth {

namespace api = klt_tamber_runtime_api::client::identity;

struct NoAuthIdentity {
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime::client::identity::no_auth::NoAuthIdentity";
  void debug_fmt(base::Formatter& f) const { f.write("NoAuthIdentity"); }
};

class NoAuthIdentityResolver final : public api::ResolveIdentity {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoAuthIdentityResolver"); }
  api::IdentityFuture resolve_identity(const api::RuntimeComponents&, const api::ConfigBag&) const override {
    // Already complete when returned, so there is nothing to wait for; `std::nullopt` is the
    // absent expiry, and both arguments go unread.
    return api::IdentityFuture::ready(api::Identity::new_(NoAuthIdentity{}, std::nullopt));
  }
};

}  // namespace klt_tamber_runtime::client::identity::no_auth
