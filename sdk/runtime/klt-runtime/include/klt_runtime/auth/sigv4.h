/*
 * Plugs SigV4 request signing into the client's auth interface: the scheme object identifies
 * itself by SIGV4_SCHEME_ID and hands out the signer it owns, which then works on the request in
 * place. Neither type keeps per-request state; the identity, endpoint settings, components and
 * config all arrive as arguments of the signing call.
 */
#pragma once
// The "sigv4" auth scheme and its signer.

#include <string_view>

#include "klt_tamber_runtime_api/client/auth.h"

namespace klt_runtime::auth::sigv4 {

inline constexpr std::string_view TARGET = "klt_runtime::auth::sigv4";

class SigV4Signer final : public klt_tamber_runtime_api::client::auth::Sign {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("SigV4Signer"); }
  base::Result<void, base::BoxError> sign_http_request(
      klt_tamber_runtime_api::http::Request& request,
      const klt_tamber_runtime_api::client::identity::Identity& identity,
      const klt_tamber_types::document::Document* endpoint_config,
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components,
      const klt_tamber_types::config_bag::ConfigBag& bag) const override;
};

class SigV4AuthScheme final : public klt_tamber_runtime_api::client::auth::AuthScheme {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("SigV4AuthScheme").field("signer", signer_).finish();
  }
  klt_tamber_runtime_api::client::auth::AuthSchemeId scheme_id() const override {
    return klt_tamber_runtime_api::client::auth::SIGV4_SCHEME_ID;
  }
  // The reference points into this scheme object, so the scheme must outlive every use of it.
  const klt_tamber_runtime_api::client::auth::Sign& signer() const override { return signer_; }

 private:
  SigV4Signer signer_;
};

}  // namespace klt_runtime::auth::sigv4
