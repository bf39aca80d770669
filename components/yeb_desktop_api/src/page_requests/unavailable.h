#pragma once
// The reply to a request whose service this build does not have.

#include <string>

namespace yeb_desktop_api::page_requests {

inline std::string not_available(const char* what) {
  return std::string(what) + " is not available in this build";
}

}  // namespace yeb_desktop_api::page_requests
