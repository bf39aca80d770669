// Ping and opening a URL in the desktop's own application for it.
#include "yeb_desktop_api/page_requests.h"
#include "yeb_util/open.h"

namespace yeb_desktop_api::services {
namespace {
class SystemOpener final : public Opener {
 public:
  base::Result<void, std::string> open_url(const std::string& url) override {
    // Only web addresses and the product's own scheme: a page must not start arbitrary handlers.
    auto opened = yeb_util::open::open_external_url(url);
    if (!opened) return base::err(opened.error().display());
    return {};
  }
};
}  // namespace
std::shared_ptr<Opener> system_opener() { return std::make_shared<SystemOpener>(); }
}  // namespace yeb_desktop_api::services

namespace yeb_desktop_api::page_requests {
namespace {
using RR = RequestResult;
}  // namespace

namespace ping_and_open {

base::Task<RR> ping() {
  co_return RequestResultImpl::reply([](auto& m) { m.mutable_ping_response(); });
}

base::Task<RR> open_in_external_application(::yeb::OpenInExternalApplicationRequest r,
                                            const RequestContext& ctx) {
  if (!r.has_url()) co_return RequestResultImpl::error("No url provided to open");
  auto opener = ctx.services && ctx.services->opener ? ctx.services->opener : services::system_opener();
  if (auto opened = opener->open_url(r.url()); !opened) {
    co_return RequestResultImpl::error("Failed to open url " + r.url() + ": " + opened.error());
  }
  co_return RequestResultImpl::success();
}

}  // namespace ping_and_open

}  // namespace yeb_desktop_api::page_requests
