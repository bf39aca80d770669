#include "base/url.h"

#include <algorithm>
#include <boost/url/error.hpp>
#include <boost/url/parse.hpp>

#include "base/ascii.h"
#include "base/hex.h"

namespace base {

namespace {

// Boost.URL reads a host that begins with a dotted quad as that address plus a path that does not
// begin with '/'; the host as written runs to the first '/', '?' or '#' after "//".
boost::system::result<boost::urls::url> keep_host_whole(std::string_view text, boost::urls::url u) {
  const std::string_view path = u.encoded_path();
  if (!u.has_authority() || u.host_type() != boost::urls::host_type::ipv4 || path.empty() ||
      path.front() == '/')
    return u;
  const size_t start = text.find("//") + 2;
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  std::string_view host = text.substr(start, end - start);
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::optional<std::string_view> port;
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  std::string_view rest = text.substr(end);
  rest = rest.substr(0, rest.find_first_of("?#"));
  try {
    u.set_encoded_host(host);
    if (port) {
      u.set_port(*port);
    } else {
      u.remove_port();
    }
    u.set_encoded_path(rest);
  } catch (const std::exception&) {
    return boost::urls::error::illegal_reserved_char;
  }
  return u;
}

template <class Parsed>
boost::system::result<boost::urls::url> whole(std::string_view text, const Parsed& r) {
  if (!r) return r.error();
  return keep_host_whole(text, boost::urls::url(*r));
}

}  // namespace

boost::system::result<boost::urls::url> parse_uri_whole_host(std::string_view text) {
  return whole(text, boost::urls::parse_uri(text));
}

boost::system::result<boost::urls::url> parse_absolute_uri_whole_host(std::string_view text) {
  return whole(text, boost::urls::parse_absolute_uri(text));
}

boost::system::result<boost::urls::url> parse_uri_reference_whole_host(std::string_view text) {
  return whole(text, boost::urls::parse_uri_reference(text));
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
