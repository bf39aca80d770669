#pragma once
// The result of endpoint resolution: the URL to send to, headers the request must carry and named
// properties such as the authentication schemes.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "klt_tamber_types/document.h"

namespace klt_tamber_types::endpoint {

class Builder;

class Endpoint {
 public:
  using Headers = std::map<std::string, std::vector<std::string>>;
  using Properties = std::map<std::string, Document>;

  static Builder builder();

  const std::string& url() const { return url_; }
  const Headers& headers() const { return headers_; }
  const Properties& properties() const { return properties_; }

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
  void debug_fmt(base::Formatter& f) const;

 private:
  friend class Builder;
  std::string url_;
  Headers headers_;
  Properties properties_;
};

class Builder {
 public:
  Builder& url(std::string url);
  // Adds a value after the earlier values of the same header name.
  Builder& header(std::string name, std::string value);
  // Replaces an earlier value of the same name.
  Builder& property(std::string name, Document value);
  // A URL must have been set; building without one is a programming error.
  Endpoint build() const;

 private:
  Endpoint inner_;
};

}  // namespace klt_tamber_types::endpoint
