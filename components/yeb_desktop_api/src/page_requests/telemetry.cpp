// The pages' usage events, handed to the telemetry service.
#include "yeb_desktop_api/page_requests.h"

namespace yeb_desktop_api::page_requests {
namespace {
using RR = RequestResult;
}  // namespace

namespace telemetry {
namespace {
base::Result<nlohmann::json, std::string> blob_object(const std::string& text) {
  try {
    auto v = nlohmann::json::parse(text);
    if (!v.is_object()) return base::err(std::string("invalid type: expected a JSON object"));
    return v;
  } catch (const nlohmann::json::exception& e) {
    return base::err(std::string(e.what()));
  }
}
std::optional<std::string> string_member(const nlohmann::json& o, const char* name) {
  auto it = o.find(name);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

base::Task<RR> handle_track_request(::yeb::TelemetryTrackRequest r, const RequestContext& ctx) {
  if (!r.has_event()) co_return "Empty track event";
  nlohmann::json props = nlohmann::json::object();
  // The old property list still reaches us from older pages.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (const auto& p : r.properties()) props[p.key()] = p.value();
#pragma GCC diagnostic pop
  if (r.has_json_blob()) {
    auto blob = blob_object(r.json_blob());
    if (!blob) co_return "Failed to decode json blob: " + blob.error();
    for (auto& [k, v] : blob->items()) props[k] = v;
  }
  if (r.event() == "autocomplete-insert") {
    if (auto command = string_member(props, "rootCommand")) {
      if (ctx.services && ctx.services->telemetry) {
        co_await ctx.services->telemetry->send_completion_inserted(*command, string_member(props, "terminal"),
                                                                   string_member(props, "shell"));
      }
    }
  }
  co_return RequestResultImpl::success();
}

base::Task<RR> handle_page_request(::yeb::TelemetryPageRequest r, const RequestContext& ctx) {
  nlohmann::json obj = nlohmann::json::object();
  if (r.has_json_blob()) {
    auto blob = blob_object(r.json_blob());
    if (!blob) co_return "Failed to decode json blob: " + blob.error();
    obj = std::move(*blob);
  }
  if (auto route = string_member(obj, "pathname")) {
    if (ctx.services && ctx.services->telemetry)
      co_await ctx.services->telemetry->send_dashboard_page_viewed(*route);
  }
  co_return RequestResultImpl::success();
}
}  // namespace telemetry

}  // namespace yeb_desktop_api::page_requests
