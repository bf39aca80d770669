/*
 * Collects the choices that shape a signature in SigningSettings, each with a default. Left alone,
 * the settings sign in headers, encode the path twice, normalise it and include the session token.
 */
#pragma once
// How a request is signed: path encoding, payload hash header, signature location, expiry,
// excluded headers, path normalisation and the session token's treatment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/time.h"

namespace klt_sigv4::http_request::settings {

// Double encodes an already encoded path once more for the canonical request, so %20 becomes
// %2520; Single leaves it at %20. The receiving service must use the same mode.
enum class PercentEncodingMode { Double, Single };
enum class PayloadChecksumKind { XBlvSha256, NoHeader };
enum class SignatureLocation { Headers, QueryParams };
enum class UriPathNormalizationMode { Enabled, Disabled };
enum class SessionTokenMode { Include, Exclude };

void debug_fmt(base::Formatter& f, PercentEncodingMode v);
void debug_fmt(base::Formatter& f, PayloadChecksumKind v);
void debug_fmt(base::Formatter& f, SignatureLocation v);
void debug_fmt(base::Formatter& f, UriPathNormalizationMode v);
void debug_fmt(base::Formatter& f, SessionTokenMode v);

// "authorization", "user-agent", "x-blvn-trace-id", "transfer-encoding".
const std::vector<std::string>& default_excluded_headers();

struct SigningSettings {
  PercentEncodingMode percent_encoding_mode = PercentEncodingMode::Double;
  PayloadChecksumKind payload_checksum_kind = PayloadChecksumKind::NoHeader;
  SignatureLocation signature_location = SignatureLocation::Headers;
  // Empty by default; the presigning test sets 3600 seconds, which appears as X-Blv-Expires=3600.
  std::optional<base::Duration> expires_in;
  // Each object gets its own copy, so changing it leaves the shared default alone. The
  // authorization header has to be left out because it carries the signature itself.
  std::optional<std::vector<std::string>> excluded_headers = default_excluded_headers();
  UriPathNormalizationMode uri_path_normalization_mode = UriPathNormalizationMode::Enabled;
  SessionTokenMode session_token_mode = SessionTokenMode::Include;
  // Borrowed text that must outlive the settings.
  std::optional<std::string_view> session_token_name_override;

  void debug_fmt(base::Formatter& f) const;
};

}  // namespace klt_sigv4::http_request::settings

namespace klt_sigv4::http_request {
using settings::PayloadChecksumKind;
using settings::PercentEncodingMode;
using settings::SessionTokenMode;
using settings::SignatureLocation;
using settings::SigningSettings;
using settings::UriPathNormalizationMode;
}  // namespace klt_sigv4::http_request
