#pragma once
// Puts a resolved endpoint in front of a request URI.

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/result.h"

namespace klt_tamber_http::endpoint {

// A host prefix put directly before the endpoint's authority; it carries its own trailing dot.
class EndpointPrefix {
 public:
  explicit EndpointPrefix(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string_view as_str() const { return prefix_; }

 private:
  std::string prefix_;
};

class InvalidEndpointError : public base::Error {
 public:
  struct EndpointMustHaveScheme {};
  struct FailedToConstructAuthority {
    std::string authority;
    base::BoxError source;
  };
  struct FailedToConstructUri {
    base::BoxError source;
  };
  using Kind = std::variant<EndpointMustHaveScheme, FailedToConstructAuthority, FailedToConstructUri>;

  explicit InvalidEndpointError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Kind kind_;
};

// The path and query of `request` put under the path of `endpoint`: the endpoint's path (empty counts
// as "/") less one trailing "/", then "/", then the request's path and query less one leading "/".
// A request URI in authority form contributes nothing. A query of the endpoint is dropped with a
// warning logged on `log_target`.
std::string merge_path_and_query(boost::urls::url_view endpoint, boost::urls::url_view request,
                                 std::string_view log_target);

// On failure `uri` is left as it was.
[[nodiscard]] base::Result<void, InvalidEndpointError> apply_endpoint(boost::urls::url& uri,
                                                                      boost::urls::url_view endpoint,
                                                                      const EndpointPrefix* prefix = nullptr);

}  // namespace klt_tamber_http::endpoint
