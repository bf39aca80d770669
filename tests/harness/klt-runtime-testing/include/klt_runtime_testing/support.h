/*
 * Builds what an interceptor needs to be called directly, without running a whole client
 * operation. components() starts from the complete fake builder and replaces only the clock and,
 * on request, the HTTP client; context() gives an interceptor context that already holds a
 * request. With the clock fixed, values derived from the time come out the same on each run.
 */
#pragma once
// Contexts, components and bags for the interceptor tests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace runtime_test {

namespace api = klt_tamber_runtime_api::client;
namespace cx = klt_tamber_runtime_api::client::interceptors::context;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::config_bag::ConfigBag;
using RuntimeComponents = klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;

struct FixedTime final : klt_tamber_async::time::TimeSource {
  base::SystemTime t;
  explicit FixedTime(base::SystemTime at) : t(at) {}
  void debug_fmt(base::Formatter& f) const override { f.write("FixedTime"); }
  base::SystemTime now() const override { return t; }
};

struct NamedClient final : api::http::HttpClient {
  std::optional<api::connector_metadata::ConnectorMetadata> meta;
  void debug_fmt(base::Formatter& f) const override { f.write("NamedClient"); }
  api::http::SharedHttpConnector http_connector(const api::http::HttpConnectorSettings&,
                                                const RuntimeComponents&) const override {
    // Components carrying this client serve for reading its metadata only: asking it for a
    // connector ends here.
    base::fatal("not used");
  }
  std::optional<api::connector_metadata::ConnectorMetadata> connector_metadata() const override {
    return meta;
  }
};

inline base::SystemTime at(int64_t secs, uint32_t nanos = 0) {
  return *base::SystemTime::from_unix(secs, nanos);
}

inline RuntimeComponents components(
    std::optional<base::SystemTime> now = at(1700000000),
    std::optional<api::connector_metadata::ConnectorMetadata> meta = std::nullopt) {
  auto b = fakes::complete_builder("test");
  // Passing nullopt leaves the time source as the fake builder has it. Otherwise the clock stands
  // still at the given instant, by default 1700000000 seconds after the Unix epoch.
  if (now) b.set_time_source(FixedTime(*now));
  if (meta) {
    NamedClient c;
    c.meta = std::move(meta);
    b.set_http_client(api::http::SharedHttpClient::new_(std::move(c)));
  }
  return *std::move(b).build();
}

struct In {
  static constexpr std::string_view TYPE_PATH = "runtime_test::In";
  void debug_fmt(base::Formatter& f) const { f.write("In"); }
};

inline cx::InterceptorContext context(std::string uri = "https://svc.example.test/path") {
  cx::InterceptorContext ctx(cx::Input::erase(In{}));
  // Stored up front so that an interceptor which reads or changes the request has one to work on.
  ctx.store_request(Request("POST", uri));
  return ctx;
}

}  // namespace runtime_test
