#include "base/url.h"

#include <boost/url/parse.hpp>

#include "base/ascii.h"

namespace base {

Result<Url, UrlError> Url::parse(std::string_view text) {
  auto r = boost::urls::parse_uri(text);
  if (!r) return err(UrlError{r.error().message()});
  return Url(boost::urls::url(*r));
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
  boost::urls::url out = u_;
  std::string p;
  if (encoded_path.empty() || encoded_path.front() != '/') p = "/";
  p += encoded_path;
  try {
    out.set_encoded_path(p);
  } catch (const boost::system::system_error&) {
    out.set_path(p);  // a stray '%' is encoded rather than refused
  }
  return Url(std::move(out));
}

}  // namespace base
