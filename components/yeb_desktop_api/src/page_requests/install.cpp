// Installing the product's hooks, handed to the integration service.
#include "unavailable.h"
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::page_requests {
namespace {
using RR = RequestResult;
}  // namespace

namespace install {
base::Task<RR> install(::yeb::InstallRequest r, const RequestContext& ctx) {
  if (!ctx.services || !ctx.services->integrations) co_return not_available("Installing integrations");
  auto task = ctx.services->integrations->install(std::move(r));
  auto resp = co_await std::move(task);
  if (!resp) co_return std::move(resp).error();
  co_return RequestResultImpl::reply([&](auto& m) { *m.mutable_install_response() = std::move(*resp); });
}
}  // namespace install

}  // namespace yeb_desktop_api::page_requests
