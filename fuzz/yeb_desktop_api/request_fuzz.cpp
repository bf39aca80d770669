// Page requests from arbitrary text: decoding never crashes, and every decoded request with an id
// gets a reply carrying that id. Kinds that would change the real file system, settings or
// database, or open URLs, are decoded but not run.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/async/runtime.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_desktop_api_testing/uniform_handler.h"

namespace {
using namespace yeb_desktop_api;
using C = ::yeb::ClientOriginatedMessage;

using Native = testing::SucceedingHandler;

class NoOpener final : public services::Opener {
 public:
  base::Result<void, std::string> open_url(const std::string&) override {
    return base::err(std::string("refused"));
  }
};

bool runnable(const C& m) {
  switch (m.submessage_case()) {
    case C::kAppendToFileRequest:
    case C::kContentsOfDirectoryRequest:
    case C::kDestinationOfSymbolicLinkRequest:
    case C::kUpdateSettingsPropertyRequest:
    case C::kGetSettingsPropertyRequest:
    case C::kUpdateLocalStateRequest:
    case C::kGetLocalStateRequest:
    case C::kHistoryQueryRequest:
    case C::kSetProfileRequest:
    case C::kListAvailableProfilesRequest:
    case C::kAuthFinishPkceAuthorizationRequest:  // waits for a flow by design
      return false;
    default:
      return true;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto rt = base::Runtime::build().value();
  static auto native = std::make_shared<Native>();
  static auto svc = [] {
    auto s = std::make_shared<services::Services>();
    s->opener = std::make_shared<NoOpener>();
    return s;
  }();
  auto decoded = request_from_b64(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded || !decoded->has_id() || !runnable(*decoded)) return 0;
  RequestContext ctx;
  ctx.os = yeb_os_shim::Context::with(yeb_os_shim::fs::Fs::fake(), yeb_os_shim::env::Env::from_fake({}),
                                      yeb_os_shim::Platform::fake(yeb_os_shim::Os::Linux));
  ctx.services = svc;
  ctx.kv = std::make_shared<kv::DashKVStore>();
  const int64_t id = decoded->id();
  auto reply = base::block_on(*rt, api_request(native, std::move(ctx), std::move(*decoded)));
  if (!reply || reply->id() != id ||
      reply->submessage_case() == ::yeb::ServerOriginatedMessage::SUBMESSAGE_NOT_SET) {
    std::abort();
  }
  (void)response_to_b64(std::move(*reply));
  return 0;
}
