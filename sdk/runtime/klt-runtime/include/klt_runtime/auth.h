/*
 * Declares the data that decides how a request is signed and the functions that work on it.
 * SigV4OperationSigningConfig gathers region, name and SigningOptions, and settings() turns it
 * into the signer's own settings. The extract functions read the same kinds of values from an
 * endpoint's document, and apply_signing_instructions changes the request with what the signer
 * produced. Failures in reading the endpoint come back as SigV4SigningError values in a Result.
 */
#pragma once
// The signing configuration of signed operations, the endpoint's signing properties and the
// application of signing instructions to a request.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_sigv4/http_request/settings.h"
#include "klt_sigv4/http_request/sign.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_tamber_types/document.h"
#include "klt_types/region.h"

namespace klt_runtime::auth {

enum class HttpSignatureType { HttpRequestHeaders, HttpRequestQueryParams };
void debug_fmt(base::Formatter& f, HttpSignatureType t);

// What to sign as the payload instead of the body: the three variants that are not bytes.
class PayloadSignatureChoice {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_runtime::auth::PayloadSignatureChoice";
  // Only Precomputed comes with data, the hash; the other two are complete by themselves.
  enum class Kind { UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer };
  static PayloadSignatureChoice unsigned_payload() {
    return PayloadSignatureChoice(Kind::UnsignedPayload, {});
  }
  static PayloadSignatureChoice precomputed(std::string hash) {
    return PayloadSignatureChoice(Kind::Precomputed, std::move(hash));
  }
  static PayloadSignatureChoice streaming_unsigned_payload_trailer() {
    return PayloadSignatureChoice(Kind::StreamingUnsignedPayloadTrailer, {});
  }
  Kind kind() const { return kind_; }
  klt_sigv4::http_request::SignableBody to_signable_body() const;
  void debug_fmt(base::Formatter& f) const;

 private:
  // Private, so outside code has to use the factories above, which keep the kind and its text in
  // step.
  PayloadSignatureChoice(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  // The hash for Precomputed, empty for the other kinds.
  std::string text_;
};

// A default-constructed value signs through headers, encodes the URI twice, normalizes the path,
// keeps the session token and sets no expiry.
struct SigningOptions {
  bool double_uri_encode = true;
  bool content_sha256_header = false;
  bool normalize_uri_path = true;
  bool omit_session_token = false;
  // Empty means that no replacement for the body was chosen.
  std::optional<PayloadSignatureChoice> payload_override;
  HttpSignatureType signature_type = HttpSignatureType::HttpRequestHeaders;
  bool signing_optional = false;
  std::optional<base::Duration> expires_in;
  void debug_fmt(base::Formatter& f) const;
};

// Region, region set and name are optional, so a config can exist before they are known; code that
// needs one has to check for it.
struct SigV4OperationSigningConfig {
  static constexpr std::string_view TYPE_PATH = "klt_runtime::auth::SigV4OperationSigningConfig";
  std::optional<klt_types::region::SigningRegion> region;
  // A std::set drops duplicates and iterates in sorted order, whatever order the regions were
  // added in.
  std::optional<std::set<std::string>> region_set;
  std::optional<klt_types::SigningName> name;
  SigningOptions signing_options;
  void debug_fmt(base::Formatter& f) const;
};

// A different name for the session-token header or parameter, chosen per request.
struct SessionTokenNameResolver {
  static constexpr std::string_view TYPE_PATH = "klt_runtime::auth::SessionTokenNameResolver";
  // There are three outcomes: an error, success without a name, and success with one. The name is
  // a view that owns nothing, so its text must outlive the call; a view of a string local to the
  // function would dangle.
  std::function<base::Result<std::optional<std::string_view>, base::BoxError>(
      const klt_sigv4::http_request::SigningSettings&, const klt_tamber_types::config_bag::ConfigBag&)>
      resolve;
  // Prints a fixed name, since a std::function has no content to show.
  void debug_fmt(base::Formatter& f) const { f.write("SessionTokenNameResolver"); }
};

class SigV4SigningError final : public base::Error {
 public:
  enum class Kind {
    MissingOperationSigningConfig,
    MissingSigningRegion,
    MissingSigningName,
    WrongIdentityType,
    BadTypeInEndpointAuthSchemeConfig
  };
  explicit SigV4SigningError(Kind k, std::string detail = {}) : kind_(k), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
  std::string detail_;  // the identity's Debug text, or the property name
};

// Check both layers: the Result for an error, then the optional, which may be empty on success.
[[nodiscard]] base::Result<std::optional<klt_types::SigningName>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_name(const klt_tamber_types::document::Document* config);
[[nodiscard]] base::Result<std::optional<klt_types::region::SigningRegion>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_region(const klt_tamber_types::document::Document* config);
// Nothing when the endpoint changes none of the options.
[[nodiscard]] base::Result<std::optional<SigningOptions>, SigV4SigningError>
extract_endpoint_auth_scheme_signing_options(const klt_tamber_types::document::Document* config,
                                             const SigningOptions& options);

// Returns plain settings without a Result, so a caller gets no error to handle from this step.
klt_sigv4::http_request::SigningSettings settings(const SigV4OperationSigningConfig& config);

// The request is changed in place and the instructions are left as they are. The result carries no
// value, but it must still be checked for an error.
[[nodiscard]] base::Result<void, base::BoxError> apply_signing_instructions(
    const klt_sigv4::http_request::SigningInstructions& instructions,
    klt_tamber_runtime_api::http::Request& request);

}  // namespace klt_runtime::auth
