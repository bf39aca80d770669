#pragma once
// HTTP clients hand out connectors; a connector sends one request.

#include <optional>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_tamber_runtime_api/client/connector_metadata.h"
#include "klt_tamber_runtime_api/client/result.h"
#include "klt_tamber_runtime_api/future.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_runtime_api/shared.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime_api::client::runtime_components {
class RuntimeComponents;
class RuntimeComponentsBuilder;
}  // namespace klt_tamber_runtime_api::client::runtime_components

namespace klt_tamber_runtime_api::client::http {

using base::BoxError;
using klt_tamber_types::config_bag::ConfigBag;
using runtime_components::RuntimeComponents;
using runtime_components::RuntimeComponentsBuilder;

struct HttpConnectorSettings {
  std::optional<base::Duration> connect_timeout;
  std::optional<base::Duration> read_timeout;
  friend bool operator==(const HttpConnectorSettings&, const HttpConnectorSettings&) = default;
};

using HttpConnectorFuture =
    future::NowOrLater<base::Result<klt_tamber_runtime_api::http::Response, result::ConnectorError>>;

class HttpConnector {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedHttpConnector";
  virtual ~HttpConnector() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual HttpConnectorFuture call(klt_tamber_runtime_api::http::Request request) const = 0;
};
using SharedHttpConnector = shared::Shared<HttpConnector>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                             const RuntimeComponents& components) const = 0;
  virtual base::Result<void, BoxError> validate_base_client_config(const RuntimeComponentsBuilder&,
                                                                   const ConfigBag&) const {
    return {};
  }
  virtual base::Result<void, BoxError> validate_final_config(const RuntimeComponents&,
                                                             const ConfigBag&) const {
    return {};
  }
  virtual std::optional<connector_metadata::ConnectorMetadata> connector_metadata() const {
    return std::nullopt;
  }
};

// Renders as a record around the client, unlike the other handles.
class SharedHttpClient {
 public:
  template <class T>
  requires std::derived_from<T, HttpClient>
  static SharedHttpClient new_(T v) { return SharedHttpClient(std::make_shared<const T>(std::move(v))); }
  const HttpClient* operator->() const { return p_.get(); }
  const HttpClient& operator*() const { return *p_; }
  bool same_object(const SharedHttpClient& o) const { return p_ == o.p_; }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("SharedHttpClient").field("selector", *p_).finish();
  }

 private:
  explicit SharedHttpClient(std::shared_ptr<const HttpClient> p) : p_(std::move(p)) {}
  std::shared_ptr<const HttpClient> p_;
};

}  // namespace klt_tamber_runtime_api::client::http
