/*
 * Names the signing settings for debug output and holds the default list of headers left out of
 * signing. The enum writers each test one value and print the second name for anything else, so a
 * new enumerator needs its own case here.
 */
#include "klt_sigv4/http_request/settings.h"

namespace klt_sigv4::http_request::settings {

void debug_fmt(base::Formatter& f, PercentEncodingMode v) {
  f.write(v == PercentEncodingMode::Double ? "Double" : "Single");
}
void debug_fmt(base::Formatter& f, PayloadChecksumKind v) {
  f.write(v == PayloadChecksumKind::XBlvSha256 ? "XBlvSha256" : "NoHeader");
}
void debug_fmt(base::Formatter& f, SignatureLocation v) {
  f.write(v == SignatureLocation::Headers ? "Headers" : "QueryParams");
}
void debug_fmt(base::Formatter& f, UriPathNormalizationMode v) {
  f.write(v == UriPathNormalizationMode::Enabled ? "Enabled" : "Disabled");
}
void debug_fmt(base::Formatter& f, SessionTokenMode v) {
  f.write(v == SessionTokenMode::Include ? "Include" : "Exclude");
}

// Built on the first call and kept for the life of the program, so the reference stays valid.
// Entries are in lower case because CanonicalRequest::from compares them exactly with lower-case
// names. "authorization" has to be left out, since that header carries the signature itself.
const std::vector<std::string>& default_excluded_headers() {
  static const std::vector<std::string> list = {"authorization", "user-agent", "x-blvn-trace-id",
                                                "transfer-encoding"};
  return list;
}

void SigningSettings::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SigningSettings")
      .field("percent_encoding_mode", percent_encoding_mode)
      .field("payload_checksum_kind", payload_checksum_kind)
      .field("signature_location", signature_location)
      .field("expires_in", expires_in)
      .field("excluded_headers", excluded_headers)
      .field("uri_path_normalization_mode", uri_path_normalization_mode)
      .field("session_token_mode", session_token_mode)
      .field("session_token_name_override", session_token_name_override)
      .finish();
}

}  // namespace klt_sigv4::http_request::settings
