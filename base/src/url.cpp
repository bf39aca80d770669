#include "base/url.h"

#include <algorithm>
#include <boost/url/error.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/hex.h"

namespace base {

namespace {

using ascii::is_alpha;
using ascii::is_digit;

// Where the host of `text` lies, when it has an authority: after "//" and any user information, up
// to the port or the end of the authority.
std::optional<std::pair<size_t, size_t>> host_span(std::string_view text) {
  size_t start = 0;
  if (text.starts_with("//")) {
    start = 2;
  } else {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
      const char c = text[i];
      if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    if (text.substr(colon + 1, 2) != "//") return std::nullopt;
    start = colon + 3;
  }
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  std::string_view authority = text.substr(start, end - start);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    start += at + 1;
    authority.remove_prefix(at + 1);
  }
  size_t len = authority.size();
  if (!authority.starts_with('[')) {
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) len = colon;
  }
  return std::pair{start, len};
}

bool is_ipv4(std::string_view host) { return boost::urls::parse_ipv4_address(host).has_value(); }

// Boost.URL reads a host that begins with a dotted quad as that address plus the rest as path (or
// refuses the text when a port follows). Such a host is parsed as a plain name in its place and
// put back whole.
template <class Parse>
boost::system::result<boost::urls::url> whole(std::string_view text, Parse parse) {
  const auto span = host_span(text);
  const std::string_view host = span ? text.substr(span->first, span->second) : std::string_view();
  if (host.empty() || !is_digit(host.front()) || is_ipv4(host)) {
    auto r = parse(text);
    if (!r) return r.error();
    return boost::urls::url(*r);
  }
  std::string stand_in(text.substr(0, span->first));
  stand_in += 'h';
  stand_in += text.substr(span->first + span->second);
  auto r = parse(stand_in);
  if (!r) return r.error();
  boost::urls::url u(*r);
  try {
    u.set_encoded_host(host);
  } catch (const std::exception&) {
    return boost::urls::error::illegal_reserved_char;
  }
  return u;
}

}  // namespace

boost::system::result<boost::urls::url> parse_uri_whole_host(std::string_view text) {
  return whole(text, [](std::string_view t) { return boost::urls::parse_uri(t); });
}

boost::system::result<boost::urls::url> parse_absolute_uri_whole_host(std::string_view text) {
  return whole(text, [](std::string_view t) { return boost::urls::parse_absolute_uri(t); });
}

boost::system::result<boost::urls::url> parse_uri_reference_whole_host(std::string_view text) {
  return whole(text, [](std::string_view t) { return boost::urls::parse_uri_reference(t); });
}

boost::system::result<boost::urls::url> parse_authority_whole_host(std::string_view text) {
  std::string ref = "//";
  ref += text;
  auto r = parse_uri_reference_whole_host(ref);
  if (!r) return r.error();
  if (!r->encoded_path().empty() || r->has_query() || r->has_fragment())
    return boost::urls::error::illegal_reserved_char;
  return r;
}

Result<Url, UrlError> Url::parse(std::string_view text) {
  auto r = parse_uri_whole_host(text);
  if (!r) return err(UrlError{r.error().message()});
  return Url(std::move(*r));
}

std::string Url::scheme() const { return ascii::lowercase(u_.scheme()); }

std::string Url::host() const { return ascii::lowercase(u_.encoded_host()); }

std::optional<uint16_t> Url::port() const {
  if (!u_.has_port() || u_.port().empty()) return std::nullopt;
  return u_.port_number();
}

std::optional<std::string_view> Url::query() const {
  if (!u_.has_query()) return std::nullopt;
  return u_.encoded_query();
}

std::optional<std::string_view> Url::fragment() const {
  if (!u_.has_fragment()) return std::nullopt;
  return u_.encoded_fragment();
}

Url Url::with_path(std::string_view encoded_path) const {
  // Rebuilt from the parts rather than through the setters, which rewrite some paths ("/" became
  // "/./" after an authority); a stray '%' is encoded rather than refused.
  std::string path;
  if (encoded_path.empty() || encoded_path.front() != '/') path = "/";
  for (size_t i = 0; i < encoded_path.size(); ++i) {
    const char c = encoded_path[i];
    const bool escape =
        c == '%' && (i + 2 >= encoded_path.size() + 0 || hex::value(encoded_path[i + 1]) < 0 ||
                     hex::value(encoded_path[i + 2]) < 0);
    path += escape ? std::string_view("%25") : std::string_view(&encoded_path[i], 1);
  }
  std::string text(u_.scheme());
  text += ':';
  if (u_.has_authority()) {
    text += "//";
    text += u_.encoded_authority();
  }
  text += path;
  if (u_.has_query()) {
    text += '?';
    text += u_.encoded_query();
  }
  if (u_.has_fragment()) {
    text += '#';
    text += u_.encoded_fragment();
  }
  auto parsed = parse_uri_whole_host(text);
  if (!parsed) return *this;  // characters a path may not hold: keep the URL as it was
  return Url(std::move(*parsed));
}

std::string host_header(boost::urls::url_view u) {
  std::string out(u.encoded_host());
  if (!u.has_port()) return out;
  const std::string_view port = u.port();
  const bool is_default = (ascii::iequals(u.scheme(), "http") && port == "80") ||
                          (ascii::iequals(u.scheme(), "https") && port == "443");
  if (!is_default) out.append(":").append(port);
  return out;
}

}  // namespace base
