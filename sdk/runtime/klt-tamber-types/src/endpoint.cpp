/*
 * Builds endpoints step by step: the setters fill an Endpoint held inside the Builder, and build()
 * hands out a copy once a URL is present.
 */
#include "klt_tamber_types/endpoint.h"

#include "base/fatal.h"

namespace klt_tamber_types::endpoint {

Builder Endpoint::builder() { return Builder(); }

void Endpoint::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Endpoint")
      .field("url", url_)
      .field("headers", headers_)
      .field("properties", properties_)
      .finish();
}

Builder& Builder::url(std::string url) {
  inner_.url_ = std::move(url);
  return *this;
}

Builder& Builder::header(std::string name, std::string value) {
  // Repeated names collect their values in call order; property() below replaces instead.
  inner_.headers_[std::move(name)].push_back(std::move(value));
  return *this;
}

Builder& Builder::property(std::string name, Document value) {
  inner_.properties_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

Endpoint Builder::build() const {
  // An explicitly empty string counts as unset too.
  if (inner_.url_.empty()) base::fatal("URL was unset");
  return inner_;
}

}  // namespace klt_tamber_types::endpoint
