// Signing arbitrary requests: the first line is the URI, the second the access key id, every
// further line a "name:value" header. Signing either fails with an error or yields instructions
// whose values are all valid header text, so no input can split a header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "klt_credential_types/credentials.h"
#include "klt_sigv4/http_request/sign.h"
#include "klt_sigv4/sign/v4.h"

namespace {
bool header_text(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace hr = klt_sigv4::http_request;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < 32) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  if (lines.size() < 2) return 0;
  std::vector<hr::SignableRequest::HeaderPair> headers;
  for (size_t i = 2; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(lines[i].substr(0, colon), lines[i].substr(colon + 1));
  }
  auto req =
      hr::SignableRequest::new_("GET", lines[0], headers, hr::SignableBody::bytes(std::string_view("body")));
  if (!req) return 0;
  auto id = klt_credential_types::into_identity(klt_credential_types::Credentials(
      std::string(lines[1]), "secret", std::string("token"), std::nullopt, "fuzz"));
  for (auto loc : {hr::SignatureLocation::Headers, hr::SignatureLocation::QueryParams}) {
    hr::SigningSettings s;
    s.signature_location = loc;
    s.expires_in = base::Duration::from_secs(60);
    auto params = *klt_sigv4::sign::v4::signing_params::Builder()
                       .identity(id)
                       .region("r")
                       .name("n")
                       .time(base::SystemTime::unix_epoch())
                       .settings(s)
                       .build();
    auto out = hr::sign::sign(*req, params);
    if (!out) continue;
    if (out->signature.size() != 64) std::abort();
    for (const auto& h : out->instructions.headers) {
      if (!header_text(h.value)) std::abort();
    }
  }
  return 0;
}
