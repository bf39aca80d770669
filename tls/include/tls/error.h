#pragma once
// The TLS library's error: what failed, in words a user can act on, plus the alert (if any) that
// the peer sent or that we sent.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace tls {

enum class ErrorKind {
  Decode,             // malformed message or record from the peer
  UnexpectedMessage,  // a message out of order
  IllegalParameter,   // a well-formed value the client never offered or cannot accept
  ProtocolVersion,    // the server speaks nothing newer than TLS 1.1
  HandshakeFailure,   // no common suite, group or signature algorithm
  BadRecordMac,       // a record that does not authenticate
  RecordOverflow,     // a record over the size limits
  DecryptError,       // Finished or CertificateVerify does not check
  AlertReceived,      // the peer ended the connection with an alert
  Closed,             // the peer sent close_notify
  Eof,                // the transport ended without close_notify
  // Certificate verification
  BadCertificate,          // a certificate that does not parse or is unusable
  UnsupportedCertificate,  // an algorithm or critical extension we do not handle
  CertificateExpired,      // outside its validity period at the verification time
  UnknownIssuer,           // no path to a trust anchor
  NotCa,                   // an issuer that is not a certificate authority
  NameConstraint,          // a name outside what an issuer permits
  BadSignature,            // a certificate signature that does not verify
  HostMismatch,            // the certificate is not valid for the host name
  InvalidDnsName,          // the host is not something a certificate can be checked against
  InvalidUsage,            // key usage or extended key usage forbids a TLS server
  InternalError,
};

class Error : public base::Error {
 public:
  Error(ErrorKind kind, std::string detail = {}, std::optional<uint8_t> alert = std::nullopt)
      : kind_(kind), detail_(std::move(detail)), alert_(alert) {}

  ErrorKind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The alert description: received (AlertReceived) or sent to the peer.
  std::optional<uint8_t> alert() const { return alert_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  ErrorKind kind_;
  std::string detail_;
  std::optional<uint8_t> alert_;
};

const char* kind_name(ErrorKind k);

}  // namespace tls
