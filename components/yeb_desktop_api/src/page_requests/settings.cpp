// Settings, local-state and history requests: translations between the page's messages and the
// store. Text that is not JSON is stored as a JSON string of that text.
#include "yeb_settings/settings.h"

#include "yeb_desktop_api/page_requests.h"
#include "yeb_settings/history.h"
#include "yeb_settings/json_store.h"

namespace yeb_desktop_api::page_requests {
namespace {
using RR = RequestResult;
using yeb_settings::Json;

Json parse_value(const std::string& text) {
  auto v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return Json(text);
  return v;
}

// Compact, members in key order (the JSON type keeps objects sorted).
base::Result<std::string, std::string> to_text(const Json& v) {
  try {
    return v.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return base::err(std::string(e.what()));
  }
}
}  // namespace

namespace settings {

base::Task<RR> get(::yeb::GetSettingsPropertyRequest r) {
  Json value;
  if (r.has_key()) {
    auto got = yeb_settings::settings::get_value(r.key());
    if (!got) co_return "Failed getting settings value for " + r.key() + ": " + got.error().display();
    if (!*got) co_return "No value for key '" + r.key() + "'";
    value = std::move(**got);
  } else {
    auto store = yeb_settings::JsonStore::load();
    if (!store) co_return "Failed getting settings: " + store.error().display();
    value = Json(*store->map());
  }
  auto text = to_text(value);
  if (!text) co_return "Could not convert value for key to JSON: " + text.error();
  co_return RequestResultImpl::reply(
      [&](auto& m) { m.mutable_get_settings_property_response()->set_json_blob(std::move(*text)); });
}

base::Task<RR> update(::yeb::UpdateSettingsPropertyRequest r) {
  if (!r.has_key()) co_return RequestResultImpl::error("No key provided with request");
  if (!r.has_value()) {
    if (auto done = yeb_settings::settings::remove_value(r.key()); !done) {
      co_return "Failed removing " + r.key() + ": " + done.error().display();
    }
  } else if (auto done = yeb_settings::settings::set_value(r.key(), parse_value(r.value())); !done) {
    co_return "Failed setting " + r.key() + ": " + done.error().display();
  }
  co_return RequestResultImpl::success();
}

}  // namespace settings

namespace state {

// The store's calls run on the pool with their own copies of the store and the key: a request that
// times out ends this frame while the call still runs.
using yeb_settings::state::State;

base::Task<RR> get(::yeb::GetLocalStateRequest r, const RequestContext& ctx) {
  Json value;
  if (r.has_key()) {
    auto getting = base::blocking_with([](const State& s, const std::string& k) { return s.get_value(k); },
                                       ctx.state, r.key());
    auto got = co_await std::move(getting);
    if (!got) co_return "Failed getting state value for " + r.key() + ": " + got.error().display();
    if (!*got) co_return "No value for key '" + r.key() + "'";
    value = std::move(**got);
  } else {
    auto reading = base::blocking_with([](const State& s) { return s.all(); }, ctx.state);
    auto all = co_await std::move(reading);
    if (!all) co_return "Failed getting state: " + all.error().display();
    value = std::move(*all);
  }
  auto text = to_text(value);
  if (!text) co_return "Could not convert value for key to JSON: " + text.error();
  co_return RequestResultImpl::reply(
      [&](auto& m) { m.mutable_get_local_state_response()->set_json_blob(std::move(*text)); });
}

base::Task<RR> update(::yeb::UpdateLocalStateRequest r, const RequestContext& ctx) {
  if (!r.has_key()) co_return RequestResultImpl::error("No key provided with request");
  if (!r.has_value()) {
    auto removing = base::blocking_with(
        [](const State& s, const std::string& k) { return s.remove_value(k); }, ctx.state, r.key());
    auto done = co_await std::move(removing);
    if (!done) co_return "Failed removing " + r.key() + ": " + done.error().display();
  } else {
    Json v = parse_value(r.value());
    auto setting = base::blocking_with(
        [](const State& s, const std::string& k, const Json& value) { return s.set_value(k, value); },
        ctx.state, r.key(), std::move(v));
    auto done = co_await std::move(setting);
    if (!done) co_return "Failed setting " + r.key() + ": " + done.error().display();
  }
  co_return RequestResultImpl::success();
}

}  // namespace state

namespace history {

base::Task<RR> query(::yeb::HistoryQueryRequest r) {
  std::vector<yeb_settings::history::Param> params;
  params.reserve(size_t(r.params_size()));
  for (int i = 0; i < r.params_size(); ++i) {
    const auto& p = r.params(i);
    using P = ::yeb::HistoryQueryRequest::Param;
    switch (p.type_case()) {
      case P::kNull:
        params.emplace_back(yeb_settings::history::Null{});
        break;
      case P::kInteger:
        params.emplace_back(int64_t(p.integer()));
        break;
      case P::kFloat:
        params.emplace_back(p.float_());
        break;
      case P::kString:
        params.emplace_back(p.string());
        break;
      case P::kBlob:
        params.emplace_back(
            yeb_settings::history::Blob{std::vector<uint8_t>(p.blob().begin(), p.blob().end())});
        break;
      case P::TYPE_NOT_SET:
        co_return "History query parameter " + std::to_string(i) + " is missing type";
    }
  }
  // The store runs only reads of the history table, under an authorizer and its own deadline.
  auto querying = base::blocking_with(
      [](const std::string& q, const std::vector<yeb_settings::history::Param>& ps) {
        return yeb_settings::history::History().query(q, ps);
      },
      r.query(), std::move(params));
  auto rows = co_await std::move(querying);
  if (!rows) co_return "Failed querying history: " + rows.error().display();
  auto text = to_text(Json(std::move(*rows)));
  if (!text) co_return "Failed serializing history query results: " + text.error();
  co_return RequestResultImpl::reply(
      [&](auto& m) { m.mutable_history_query_response()->set_json_array(std::move(*text)); });
}

}  // namespace history

}  // namespace yeb_desktop_api::page_requests
