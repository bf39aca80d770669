// Deep links as the system hands them over: arbitrary text parsed as a URL, and lists of such texts
// turned into dashboard navigations. A parsed URL must parse again to itself.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "yeb_desktop/core/deep_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace dl = yeb_desktop::core::deep_link;
  if (auto url = dl::parse_url(text)) {
    if (url->scheme == dl::SCHEME) {
      auto again = dl::parse_url(url->href);
      if (!again || again->href != url->href || again->path != url->path || again->host != url->host)
        std::abort();
    }
  }
  (void)dl::parse_url_page(std::string(text));
  // Newlines split the input into the list of URLs one hand-over carries.
  std::vector<std::string> urls;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      urls.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  for (const auto& path : dl::navigation_paths(urls)) {
    if (path.empty() || path[0] != '/') std::abort();
  }
  return 0;
}
