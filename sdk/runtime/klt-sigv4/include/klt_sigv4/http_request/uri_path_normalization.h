#pragma once

#include <string>
#include <string_view>

namespace klt_sigv4::http_request::uri_path_normalization {

// Leading "/", dot segments and empty segments removed, a trailing "/" kept.
std::string normalize_uri_path(std::string_view path);

}  // namespace klt_sigv4::http_request::uri_path_normalization
