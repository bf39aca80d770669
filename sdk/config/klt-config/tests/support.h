#pragma once

#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "base/fatal.h"
#include "klt_config/provider_config.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/identity.h"

namespace klt_config_test {

inline base::Runtime& rt() {
  static auto r = base::Runtime::build({.worker_threads = 4}).value();
  return *r;
}

template <class T>
T run(base::Task<T> task) {
  return base::block_on(rt(), std::move(task));
}

inline klt_config::provider_config::ProviderConfig config(klt_types::os_shim_internal::VarMap vars,
                                                          klt_types::os_shim_internal::FileMap files = {}) {
  return klt_config::provider_config::ProviderConfig()
      .with_env(klt_types::os_shim_internal::Env::from_map(std::move(vars)))
      .with_fs(klt_types::os_shim_internal::Fs::from_map(std::move(files)));
}

// A client that is never asked to connect in these tests; only its identity matters.
class NamedClient final : public klt_tamber_runtime_api::client::http::HttpClient {
 public:
  explicit NamedClient(std::string name) : name_(std::move(name)) {}
  void debug_fmt(base::Formatter& f) const override { f.write(name_); }
  klt_tamber_runtime_api::client::http::SharedHttpConnector http_connector(
      const klt_tamber_runtime_api::client::http::HttpConnectorSettings&,
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents&) const override {
    base::fatal("NamedClient does not connect");
  }

 private:
  std::string name_;
};

inline klt_tamber_runtime_api::client::http::SharedHttpClient named_client(std::string name) {
  return klt_tamber_runtime_api::client::http::SharedHttpClient::new_(NamedClient(std::move(name)));
}

// An identity resolver with nothing to give; these tests only follow where it goes.
class NoIdentity final : public klt_tamber_runtime_api::client::identity::ResolveIdentity {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoIdentity"); }
  klt_tamber_runtime_api::client::identity::IdentityFuture resolve_identity(
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    return klt_tamber_runtime_api::client::identity::IdentityFuture::ready(
        base::err(base::BoxError(base::StringError("no identity"))));
  }
};

}  // namespace klt_config_test
