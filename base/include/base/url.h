#pragma once
// One URL type for the whole tree: an absolute URI (RFC 3986) parsed once and then read or
// rebuilt through accessors, never through string surgery. Scheme and host come back lower-cased,
// as origins compare them.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"

namespace base {

struct UrlError {
  std::string message;
  std::string display() const { return message; }
  void debug_fmt(Formatter& f) const { f.debug_struct("UrlError").field("message", message).finish(); }
};

class Url {
 public:
  [[nodiscard]] static Result<Url, UrlError> parse(std::string_view text);

  std::string scheme() const;
  bool has_host() const { return u_.has_authority() && !u_.encoded_host().empty(); }
  std::string host() const;
  std::optional<uint16_t> port() const;
  std::string_view path() const { return u_.encoded_path(); }
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  std::string_view text() const { return u_.buffer(); }

  // The same URL with its (already encoded) path replaced; a path without a leading '/' gets one.
  // Query and fragment are kept.
  Url with_path(std::string_view encoded_path) const;

  void debug_fmt(Formatter& f) const { f.debug_tuple("Url").field(std::string(text())).finish(); }

 private:
  explicit Url(boost::urls::url u) : u_(std::move(u)) {}
  boost::urls::url u_;
};

// The Host header (or HTTP/2 :authority) for a URI: its host and port as written, without user
// information, and without the port when it is the scheme's default (80 for http, 443 for https),
// as browsers and common clients send it. A signer and the transport that sends the request both
// use this, so what is signed is what the server sees.
std::string host_header(boost::urls::url_view u);

// parse_uri that keeps a host name beginning with a dotted quad whole: the URI grammar's parser takes
// "127.0.0.1" from "127.0.0.1.example" as the host and the rest as path, so a check of the host
// would see the loopback address while a client connects elsewhere.
boost::system::result<boost::urls::url> parse_uri_whole_host(std::string_view text);
// The same for the other grammars the SDK reads: an absolute URI, a URI reference, and an authority
// alone (the result holds only the authority).
boost::system::result<boost::urls::url> parse_absolute_uri_whole_host(std::string_view text);
boost::system::result<boost::urls::url> parse_uri_reference_whole_host(std::string_view text);
boost::system::result<boost::urls::url> parse_authority_whole_host(std::string_view text);

}  // namespace base
