#pragma once
// A URI that failed to parse or to assemble.

#include <boost/system/error_code.hpp>
#include <string>

#include "base/error.h"

namespace klt_tamber_http {

class UriError : public base::Error {
 public:
  explicit UriError(boost::system::error_code ec) : ec_(ec) {}
  const boost::system::error_code& code() const { return ec_; }
  std::string display() const override { return ec_.message(); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("UriError").field("message", ec_.message()).finish();
  }

 private:
  boost::system::error_code ec_;
};

}  // namespace klt_tamber_http
