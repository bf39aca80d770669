#pragma once
// The request as the signer sees it, and the signing entry point, which gives back the headers or
// query parameters to add to the request.

#include <boost/url/url.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "klt_sigv4/http_request/error.h"
#include "klt_sigv4/sign/v4.h"

namespace klt_sigv4::http_request {
namespace v4 = ::klt_sigv4::sign::v4;
}

namespace klt_sigv4::http_request::sign {

class SignableBody {
 public:
  enum class Kind { Bytes, UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer };

  static SignableBody bytes(std::span<const uint8_t> b) { return SignableBody(Kind::Bytes, b, {}); }
  static SignableBody bytes(std::string_view b) {
    return bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
  }
  static SignableBody unsigned_payload() { return SignableBody(Kind::UnsignedPayload, {}, {}); }
  static SignableBody precomputed(std::string hash) {
    return SignableBody(Kind::Precomputed, {}, std::move(hash));
  }
  static SignableBody streaming_unsigned_payload_trailer() {
    return SignableBody(Kind::StreamingUnsignedPayloadTrailer, {}, {});
  }

  Kind kind() const { return kind_; }
  std::span<const uint8_t> as_bytes() const { return bytes_; }
  const std::string& precomputed_text() const { return precomputed_; }

  // Bytes print redacted with their length unless LOG_SIGNABLE_BODY is "true" (any ASCII case).
  void debug_fmt(base::Formatter& f) const;

 private:
  SignableBody(Kind k, std::span<const uint8_t> b, std::string p)
      : kind_(k), bytes_(b), precomputed_(std::move(p)) {}
  Kind kind_;
  std::span<const uint8_t> bytes_;
  std::string precomputed_;
};

class SignableRequest {
 public:
  using HeaderPair = std::pair<std::string_view, std::string_view>;

  // Borrows the method, the header texts and the body; the URI text is parsed and kept.
  [[nodiscard]] static base::Result<SignableRequest, SigningError> new_(std::string_view method,
                                                                        std::string_view uri,
                                                                        std::vector<HeaderPair> headers,
                                                                        SignableBody body);

  std::string_view method() const { return method_; }
  const boost::urls::url& uri() const { return uri_; }
  const std::vector<HeaderPair>& headers() const { return headers_; }
  const SignableBody& body() const { return body_; }

  // Credential headers print redacted.
  void debug_fmt(base::Formatter& f) const;

 private:
  SignableRequest(std::string_view m, boost::urls::url u, std::vector<HeaderPair> h, SignableBody b)
      : method_(m), uri_(std::move(u)), headers_(std::move(h)), body_(std::move(b)) {}
  std::string_view method_;
  boost::urls::url uri_;
  std::vector<HeaderPair> headers_;
  SignableBody body_;
};

struct Header {
  std::string_view name;
  std::string value;
  bool sensitive = false;
  void debug_fmt(base::Formatter& f) const;
};

struct QueryParam {
  std::string_view name;
  std::string value;
  bool sensitive = false;
  void debug_fmt(base::Formatter& f) const;
};

// Exactly one of the two lists is filled.
struct SigningInstructions {
  std::vector<Header> headers;
  std::vector<QueryParam> params;
  void debug_fmt(base::Formatter& f) const;
};

struct SigningOutput {
  SigningInstructions instructions;
  std::string signature;  // 64 lower-case hex digits
};

[[nodiscard]] base::Result<SigningOutput, SigningError> sign(const SignableRequest& request,
                                                             const v4::SigningParams& params);

}  // namespace klt_sigv4::http_request::sign

namespace klt_sigv4::http_request {
using sign::SignableBody;
using sign::SignableRequest;
using sign::SigningInstructions;
}  // namespace klt_sigv4::http_request
