// What the completion-spec sources and the cookie signer send back: an index body, and a Location
// whose query carries the signed values. An index that reads back writes out and reads again to
// the same lists; signed values only ever become the four cookies, each a clean cookie value, for
// an origin with the root path; the signer URL keeps the target inside its one query value.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yeb_desktop/protocol/spec.h"
#include "yeb_https/halfpost.h"

namespace {

bool cookie_octets(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7e || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  return true;
}

void check_cookies(const yeb_https::halfpost::SignedCookies& got) {
  static const std::string_view names[] = {"Nimbrel-Policy", "Nimbrel-Key-Pair-Id", "Nimbrel-Expiration",
                                           "Nimbrel-Signature"};
  size_t at = 0;
  for (const auto& [name, value] : got.values) {
    while (at < 4 && names[at] != name) ++at;
    if (at == 4) std::abort();  // an unknown name, or out of order
    ++at;
    if (!cookie_octets(value)) std::abort();
  }
  if (!got.values.empty() && (got.cookie_url.empty() || got.cookie_url.back() != '/')) std::abort();
  const auto authority = got.cookie_url.find("//");
  if (got.cookie_url.find_first_of("?#", authority == std::string::npos ? 0 : authority + 2) !=
      std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace spec = yeb_desktop::protocol::spec;

  if (auto index = spec::parse_spec_index(text)) {
    auto again = spec::parse_spec_index(spec::to_json(*index));
    // Names that are not UTF-8 are replaced when written, so only the list sizes must survive.
    if (!again || again->completions.size() != index->completions.size() ||
        again->diff_versioned_completions.size() != index->diff_versioned_completions.size()) {
      std::abort();
    }
  }

  const std::string location(text);
  check_cookies(yeb_https::halfpost::signed_cookies_from("https://specs.example/index.json", location));
  check_cookies(yeb_https::halfpost::signed_cookies_from(text, std::nullopt));

  if (auto url = yeb_https::halfpost::signer_url("https://sign.example/sign", text)) {
    const std::string_view query = std::string_view(*url).substr(url->find('?') + 1);
    if (!query.starts_with("encodedTargetUrl=")) std::abort();
    for (char c : query.substr(17)) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '*' || c == '-' || c == '.' || c == '_' || c == '%' || c == '+';
      if (!plain) std::abort();
    }
  }
  return 0;
}
