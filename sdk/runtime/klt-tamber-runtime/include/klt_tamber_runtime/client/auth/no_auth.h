#pragma once
// The "noAuth" scheme: its signer leaves requests as they are, its resolver gives the empty
// identity. Clients register it through NoAuthRuntimePlugin so that "noAuth" options always resolve.

#include "klt_tamber_runtime/client/identity/no_auth.h"
#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"

namespace klt_tamber_runtime::client::auth::no_auth {

namespace api = klt_tamber_runtime_api::client;

class NoAuthSigner final : public api::auth::Sign {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoAuthSigner"); }
  base::Result<void, base::BoxError> sign_http_request(
      klt_tamber_runtime_api::http::Request&, const api::identity::Identity&,
      const klt_tamber_types::document::Document*, const api::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    return {};
  }
};

class NoAuthScheme final : public api::auth::AuthScheme {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("NoAuthScheme").field("signer", signer_).finish();
  }
  api::auth::AuthSchemeId scheme_id() const override { return api::auth::NO_AUTH_SCHEME_ID; }
  const api::auth::Sign& signer() const override { return signer_; }

 private:
  NoAuthSigner signer_;
};

class NoAuthRuntimePlugin final : public api::runtime_plugin::RuntimePlugin {
 public:
  // A fresh resolver handle each time, so each plugin has its own identity-cache partition.
  NoAuthRuntimePlugin();
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("NoAuthRuntimePlugin").field(components_).finish();
  }
  api::runtime_plugin::CowBuilder runtime_components(
      const api::runtime_components::RuntimeComponentsBuilder&) const override {
    return components_;
  }

 private:
  api::runtime_components::RuntimeComponentsBuilder components_;
};

}  // namespace klt_tamber_runtime::client::auth::no_auth
