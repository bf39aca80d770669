#include "yeb_api_client/endpoints.h"

#include "base/ascii.h"
#include "base/log.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"

namespace yeb_api_client {

ValueReader settings_reader() {
  return [](std::string_view key) { return yeb_settings::settings::get_value(key); };
}
ValueReader state_reader() {
  return [](std::string_view key) { return yeb_settings::state::get_value(key); };
}

namespace endpoints {

namespace {
// The service's endpoints are not public here: synthetic names under the test domain.
const Endpoint ROWS[] = {
    {"https://driftquill.us-east-1.kltcloud.test", "us-east-1"},
    {"https://driftquill.eu-central-1.kltcloud.test", "eu-central-1"},
    {"https://driftquill.us-gov-east-1.kltcloud.test", "us-gov-east-1"},
    {"https://driftquill.us-gov-west-1.kltcloud.test", "us-gov-west-1"},
};

bool loopback_host(std::string_view host) {
  if (base::ascii::iequals(host, "localhost") || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}
}  // namespace

bool acceptable_endpoint_url(std::string_view url) {
  if (base::ascii::istarts_with(url, "https://")) return url.size() > 8;
  if (!base::ascii::istarts_with(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;
  std::string_view host = rest;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return loopback_host(host);
}

void Endpoint::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Endpoint")
      .field("url", url)
      .field_with("region", [&](base::Formatter& g) { g.debug_tuple("Region").field(region).finish(); })
      .finish();
}

std::vector<Endpoint> Endpoint::all() { return {std::begin(ROWS), std::end(ROWS)}; }

std::vector<Endpoint> Endpoint::get_endpoints_from_region(std::optional<std::string_view> region) {
  if (region && (*region == "us-gov-east-1" || *region == "us-gov-west-1")) return {ROWS[2], ROWS[3]};
  return {ROWS[0], ROWS[1]};
}

Endpoint Endpoint::load_driftquill(const ValueReader& settings, const ValueReader& state) {
  if (auto v = settings("api.driftquill.service"); v && *v && (*v)->is_object()) {
    const auto& o = **v;
    auto e = o.find("endpoint");
    auto r = o.find("region");
    if (e != o.end() && r != o.end() && e->is_string() && r->is_string()) {
      const auto& url = e->get_ref<const std::string&>();
      if (acceptable_endpoint_url(url)) return Endpoint{url, r->get<std::string>()};
      BASE_ERROR("yeb_api_client::endpoints",
                 "Refused endpoint " + base::debug(url) +
                     " from api.driftquill.service: only https, or http to this machine");
    }
    return ROWS[0];
  }
  auto p = state("api.driftquill.profile");
  if (!p || !*p || !(*p)->is_object()) return ROWS[0];
  auto brn = (*p)->find("brn");
  if (brn == (*p)->end() || !brn->is_string()) return ROWS[0];
  const std::string& text = brn->get_ref<const std::string&>();
  std::string region;
  size_t start = 0;
  for (int piece = 0; piece < 3; ++piece) {
    start = text.find(':', start);
    if (start == std::string::npos) break;
    ++start;
  }
  if (start != std::string::npos) region = text.substr(start, text.find(':', start) - start);
  for (const auto& c : get_endpoints_from_region(region)) {
    if (c.region == region) return c;
  }
  BASE_ERROR("yeb_api_client::endpoints", "Failed to find endpoint for region: " + region);
  return ROWS[0];
}

}  // namespace endpoints
}  // namespace yeb_api_client
