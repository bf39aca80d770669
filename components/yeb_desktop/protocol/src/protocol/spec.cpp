#include "yeb_desktop/protocol/spec.h"

#include <algorithm>
#include <mutex>

#include "base/url.h"
#include "yeb_auth/tokens.h"
#include "yeb_https/halfpost.h"
#include "yeb_https/shared_client.h"

namespace yeb_desktop::protocol::spec {
namespace {

// The build's completion-spec sources and the internal organisation's sign-on endpoints.
constexpr std::string_view PUBLIC_SPEC_ORIGIN = "https://specs.torvo.dev";
constexpr std::string_view INTERNAL_SPEC_ORIGIN = "https://specs.internal.torvo.dev";
constexpr std::string_view INTERNAL_START_URL = "https://start.internal.torvo.dev/start";
constexpr std::string_view INTERNAL_SIGN_ON_HOST = "sso.internal.torvo.dev";
constexpr std::string_view INTERNAL_SIGNER_HOST = "sign.internal.torvo.dev";

bool valid_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
  });
}

struct Slot {
  std::mutex mu;
  std::optional<SpecConfig> config;
};
Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

SpecConfig default_config() {
  SpecConfig c;
  c.cdns = {{std::string(PUBLIC_SPEC_ORIGIN), AuthType::Public},
            {std::string(INTERNAL_SPEC_ORIGIN), AuthType::Halfpost}};
  c.internal_start_url = INTERNAL_START_URL;
  c.public_client = [] {
    // The shared client's make, with connecting and each wait for data bounded at 10 s.
    static const std::optional<yeb_https::Client> cell = []() -> std::optional<yeb_https::Client> {
      auto built = yeb_https::shared_client::build_client({.io_timeout = base::Duration::from_secs(10)});
      if (!built) return std::nullopt;
      return std::move(*built);
    }();
    return cell;
  };
  yeb_https::halfpost::set_internal_hosts(std::string(INTERNAL_SIGN_ON_HOST),
                                          std::string(INTERNAL_SIGNER_HOST));
  yeb_https::halfpost::set_signer_endpoint("https://" + std::string(INTERNAL_SIGNER_HOST) + "/sign");
  c.halfpost = [](const std::string& url) { return yeb_https::halfpost::halfpost_request(url); };
  return c;
}

SpecConfig product_config(SpecConfig base) {
  base.token_start_url = []() -> base::Task<StartUrlLoad> {
    auto loading = yeb_auth::artisan_id::artisan_id_token();
    auto token = co_await std::move(loading);
    if (!token) co_return base::err(token.error().display());
    if (!*token) co_return std::optional<std::optional<std::string>>();
    co_return std::optional<std::optional<std::string>>((*token)->start_url);
  };
  return base;
}

SchemeResponse res_ok(std::string body, std::string content_type) {
  return util::plain(200, content_type, std::move(body));
}

base::Task<SchemeResult> SpecService::handle(SchemeRequest request) {
  const auto client = config_.public_client ? config_.public_client() : std::nullopt;
  if (!client) co_return util::res_404();
  auto uri = base::Url::parse(request.uri);
  if (!uri) co_return base::err(SchemeError{uri.error().display()});
  const std::string path = uri->path().empty() ? "/" : std::string(uri->path());
  if (path == "/index.json") {
    auto merge = merged_index_json(*client);
    std::string index = co_await std::move(merge);
    co_return res_ok(std::move(index), "application/json");
  }

  std::string_view name = path;
  if (name.starts_with("/")) name.remove_prefix(1);
  if (name.ends_with(".js")) name.remove_suffix(3);
  if (config_.cdns.empty()) co_return util::res_404();
  Cdn source = config_.cdns.front();
  {
    auto guard = co_await remote_index_json(*client);
    const auto& outcomes = guard.outcomes();
    for (size_t i = 1; i < outcomes.size(); ++i) {
      if (!outcomes[i]) continue;
      const auto& list = outcomes[i]->index.completions;
      if (!list.empty() && std::binary_search(list.begin(), list.end(), name)) {
        source = outcomes[i]->cdn;
        break;
      }
    }
  }
  auto base_url = base::Url::parse(source.url);
  if (!base_url) co_return base::err(SchemeError{base_url.error().display()});
  const std::string url(base_url->with_path(path).text());
  // Each task is built before its co_await: g++ 12 mishandles argument temporaries inside one.
  auto fetch = get(source.auth_type, *client, url);
  auto r = co_await std::move(fetch);
  if (!r) co_return base::err(SchemeError{r.error()});
  if (r->status >= 400 && r->status <= 599) {
    co_return base::err(SchemeError{"HTTP status " + std::string(r->status < 500 ? "client" : "server") +
                                    " error (" + std::to_string(r->status) +
                                    (r->reason.empty() ? "" : " " + r->reason) + ") for url (" + url + ")"});
  }
  std::string type = r->header("Content-Type").value_or("application/javascript");
  if (!valid_header_value(type)) co_return base::err(SchemeError{"invalid content type from the source"});
  co_return res_ok(std::move(r->body), std::move(type));
}

void configure(SpecConfig config) {
  std::lock_guard lk(slot().mu);
  slot().config = std::move(config);
}

SpecService& service() {
  static SpecService s = [] {
    std::lock_guard lk(slot().mu);
    // Whoever configured the sources, the stored token decides on the internal one.
    return SpecService(product_config(slot().config ? std::move(*slot().config) : default_config()));
  }();
  return s;
}

base::Task<void> clear_index_cache() { return service().clear_index_cache(); }

base::Task<SchemeResult> handle(SchemeRequest request, core::webview::WindowId, yeb_os_shim::Context) {
  return service().handle(std::move(request));
}

}  // namespace yeb_desktop::protocol::spec
