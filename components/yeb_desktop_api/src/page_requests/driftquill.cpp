// The customizations of the service client.
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::page_requests {
namespace {
using RR = RequestResult;
}  // namespace

namespace driftquill {
base::Task<RR> list_customization(::yeb::DriftquillListCustomizationRequest, const RequestContext& ctx) {
  if (!ctx.services || !ctx.services->driftquill) co_return "failed to create client: NotConfigured";
  auto got = co_await ctx.services->driftquill->list_customizations();
  if (!got) {
    const bool building = got.error().stage == services::CustomizationsError::Stage::Client;
    co_return (building ? "failed to create client: " : "list_customizations failed: ") + got.error().debug;
  }
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* l = m.mutable_driftquill_list_customization_response();
    for (auto& c : *got) {
      auto* out = l->add_customizations();
      out->set_brn(std::move(c.brn));
      if (c.name) out->set_name(std::move(*c.name));
      if (c.description) out->set_description(std::move(*c.description));
    }
  });
}
}  // namespace driftquill

}  // namespace yeb_desktop_api::page_requests
