/*
 * Holds the fixed texts that go into signatures, signed headers and signed query strings as
 * compile-time string views; signer and verifier must agree on them byte for byte.
 */
#pragma once
// The literals of this system's request signatures, in one place.

#include <string_view>

namespace klt_sigv4::constants {

inline constexpr std::string_view HMAC_256 = "KLT4-HMAC-SHA256";
inline constexpr std::string_view KEY_PREFIX = "KLT4";
inline constexpr std::string_view SCOPE_TERMINATOR = "klt4_request";

// Header names are kept in lower case, the form in which they enter a canonical request.
inline constexpr std::string_view X_BLV_DATE = "x-blv-date";
inline constexpr std::string_view X_BLV_CONTENT_SHA_256 = "x-blv-content-sha256";
inline constexpr std::string_view X_BLV_SECURITY_TOKEN = "x-blv-security-token";
inline constexpr std::string_view X_BLV_USER_AGENT = "x-blv-user-agent";
inline constexpr std::string_view X_BLV_CHECKSUM_MODE = "x-blv-checksum-mode";
inline constexpr std::string_view AUTHORIZATION = "authorization";
inline constexpr std::string_view HOST = "host";

// The query parameter names differ from the header names in case, and query names are
// case-sensitive, so the two sets cannot be swapped.
inline constexpr std::string_view X_BLV_ALGORITHM_PARAM = "X-Blv-Algorithm";
inline constexpr std::string_view X_BLV_CREDENTIAL_PARAM = "X-Blv-Credential";
inline constexpr std::string_view X_BLV_DATE_PARAM = "X-Blv-Date";
inline constexpr std::string_view X_BLV_EXPIRES_PARAM = "X-Blv-Expires";
inline constexpr std::string_view X_BLV_SIGNED_HEADERS_PARAM = "X-Blv-SignedHeaders";
inline constexpr std::string_view X_BLV_SIGNATURE_PARAM = "X-Blv-Signature";
inline constexpr std::string_view X_BLV_SECURITY_TOKEN_PARAM = "X-Blv-Security-Token";

// Stands where the payload hash would be when the body is not hashed, as for a streamed body.
inline constexpr std::string_view UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";
inline constexpr std::string_view STREAMING_UNSIGNED_PAYLOAD_TRAILER = "STREAMING-UNSIGNED-PAYLOAD-TRAILER";

// The name of a switch: signable bodies print in full only when it is set to "true".
inline constexpr std::string_view LOG_SIGNABLE_BODY = "LOG_SIGNABLE_BODY";

}  // namespace klt_sigv4::constants
