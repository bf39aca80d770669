// The update check and the update, handed to the update service.
#include "unavailable.h"
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::page_requests {
namespace {
using RR = RequestResult;
}  // namespace

namespace update {
base::Task<RR> check_for_updates(::yeb::CheckForUpdatesRequest, const RequestContext& ctx) {
  if (!ctx.services || !ctx.services->updates) co_return not_available("The update check");
  auto found = co_await ctx.services->updates->check_for_updates(true);
  if (!found) co_return "Failed to check for updates: " + found.error();
  co_return RequestResultImpl::reply([&](auto& m) {
    auto* c = m.mutable_check_for_updates_response();
    c->set_is_update_available(found->has_value());
    if (*found) c->set_version(**found);
  });
}

base::Task<RR> update_application(::yeb::UpdateApplicationRequest r, const RequestContext& ctx) {
  if (!ctx.services || !ctx.services->updates) co_return not_available("Updating");
  services::UpdateOptions o;
  o.ignore_rollout = !r.has_ignore_rollout() || r.ignore_rollout();
  o.interactive = !r.has_interactive() || r.interactive();
  o.relaunch_dashboard = !r.has_relaunch_dashboard() || r.relaunch_dashboard();
  // Outside the request's limit: the page is answered before the update does anything.
  ctx.services->updates->start_update(o);
  co_return RequestResultImpl::success();
}
}  // namespace update

}  // namespace yeb_desktop_api::page_requests
