/*
 * Supplies a client with an identity known in advance: static_keys() wraps the given strings in a
 * shared resolver, and each resolve_identity() call builds credentials from them and returns an
 * already completed future, without reading the runtime components or the config bag.
 */
#pragma once
// Fixed SigV4 credentials for client tests: the signature can be checked, nothing is looked up.

#include <optional>
#include <string>
#include <utility>

#include "klt_credential_types/credentials.h"
#include "klt_tamber_runtime_api/client/identity.h"

namespace recording {

class StaticKeys final : public klt_tamber_runtime_api::client::identity::ResolveIdentity {
 public:
  StaticKeys(std::string id, std::string secret, std::optional<std::string> token = std::nullopt)
      : id_(std::move(id)), secret_(std::move(secret)), token_(std::move(token)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("StaticKeys"); }
  klt_tamber_runtime_api::client::identity::IdentityFuture resolve_identity(
      const klt_tamber_runtime_api::client::identity::RuntimeComponents&,
      const klt_tamber_runtime_api::client::identity::ConfigBag&) const override {
    // The stored strings stay in place, so repeated calls yield the same keys. A missing token is
    // passed on as nullopt, not as an empty string.
    return klt_tamber_runtime_api::client::identity::IdentityFuture::ready(
        klt_credential_types::into_identity(
            klt_credential_types::Credentials(id_, secret_, token_, std::nullopt, "test")));
  }

 private:
  std::string id_, secret_;
  std::optional<std::string> token_;
};

inline klt_tamber_runtime_api::client::identity::SharedIdentityResolver static_keys(
    std::string id, std::string secret, std::optional<std::string> token = std::nullopt) {
  return klt_tamber_runtime_api::client::identity::SharedIdentityResolver::new_(
      StaticKeys(std::move(id), std::move(secret), std::move(token)));
}

}  // namespace recording
