#pragma once
// The "httpBearerAuth" scheme: the request carries the resolved token as "authorization: Bearer …".

#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_tamber_runtime::client::auth::http {

namespace api = klt_tamber_runtime_api::client;

class BearerAuthSigner final : public api::auth::Sign {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("BearerAuthSigner"); }
  // Replaces every "authorization" value; the request is untouched when it fails.
  base::Result<void, base::BoxError> sign_http_request(
      klt_tamber_runtime_api::http::Request& request, const api::identity::Identity& identity,
      const klt_tamber_types::document::Document*, const api::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override;
};

class BearerAuthScheme final : public api::auth::AuthScheme {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("BearerAuthScheme").field("signer", signer_).finish();
  }
  api::auth::AuthSchemeId scheme_id() const override { return api::auth::HTTP_BEARER_AUTH_SCHEME_ID; }
  const api::auth::Sign& signer() const override { return signer_; }

 private:
  BearerAuthSigner signer_;
};

}  // namespace klt_tamber_runtime::client::auth::http
