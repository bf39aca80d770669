/*
 * Answers the page interface's profile and customization requests through the API client library,
 * converting its rows to the page services' own types. The class has no fields, so calls share no
 * state here, and each builds its own client options. Listing profiles has no error to return,
 * while listing customizations reports which of its two stages failed.
 */
#include "yeb_desktop/handlers/driftquill.h"

#include <string>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "yeb_api_client/client.h"
#include "yeb_sdk_client_setup/http_client.h"

namespace yeb_desktop::handlers::driftquill {

namespace {

namespace svc = yeb_desktop_api::services;
using yeb_api_client::endpoints::Endpoint;

// The application's HTTP client, so the service is trusted as every other one is.
yeb_api_client::Options options() {
  yeb_api_client::Options o;
  o.http_client = yeb_sdk_client_setup::http_client::client();
  return o;
}

class PageDriftquill final : public svc::Driftquill {
 public:
  base::Task<std::vector<svc::Profile>> list_profiles(std::vector<std::string> endpoint_regions) override {
    // The built-in rows of the asked regions, in the caller's order.
    std::vector<Endpoint> endpoints;
    const auto rows = Endpoint::all();
    // A region named twice adds its rows twice, and one that matches no row adds nothing.
    for (const auto& region : endpoint_regions) {
      for (const auto& row : rows) {
        if (row.region == region) endpoints.push_back(row);
      }
    }
    auto listing = yeb_api_client::list_profiles_from_endpoints(std::move(endpoints), options());
    auto found = co_await std::move(listing);
    std::vector<svc::Profile> out;
    for (auto& p : found) out.push_back(svc::Profile{std::move(p.brn), std::move(p.profile_name)});
    co_return out;
  }

  base::Task<base::Result<std::vector<svc::Customization>, svc::CustomizationsError>> list_customizations()
      override {
    using Stage = svc::CustomizationsError::Stage;
    auto loading = yeb_api_client::Client::load(options());
    auto loaded = co_await std::move(loading);
    // Failing to build the client is told apart from a failed listing below by the stage; both
    // carry the error's debug text.
    if (!loaded) co_return base::err(svc::CustomizationsError{Stage::Client, base::debug(loaded.error())});
    const auto client = std::move(*loaded);
    // A client without a profile passes empty text instead of stopping here. The client stays in
    // this frame until the listing has been awaited.
    auto listing = client.list_available_customizations(client.profile().value_or(std::string()));
    auto got = co_await std::move(listing);
    if (!got) co_return base::err(svc::CustomizationsError{Stage::Listing, base::debug(got.error())});
    std::vector<svc::Customization> out;
    for (auto& c : *got) {
      out.push_back(svc::Customization{std::move(c.brn), std::move(c.name), std::move(c.description)});
    }
    co_return out;
  }
};

}  // namespace

std::shared_ptr<svc::Driftquill> page_driftquill() { return std::make_shared<PageDriftquill>(); }

}  // namespace yeb_desktop::handlers::driftquill
