/*
 * Turns an Error into text in two forms: a readable sentence from display() and a structured dump
 * from debug_fmt(). Each form maps the kind through its own switch, to a phrase for the first and
 * to the enumerator's name for the second. A new kind therefore needs an entry in both switches.
 * The mapped strings are literals, so the returned pointers stay valid for the whole run and must
 * not be freed.
 */
#include "tls/error.h"

namespace tls {

// Returns the enumerator's own spelling. With no default case, a compiler can warn about a kind
// that was left out; the return after the switch covers values outside the enum.
const char* kind_name(ErrorKind k) {
  switch (k) {
    case ErrorKind::Decode:
      return "Decode";
    case ErrorKind::UnexpectedMessage:
      return "UnexpectedMessage";
    case ErrorKind::IllegalParameter:
      return "IllegalParameter";
    case ErrorKind::ProtocolVersion:
      return "ProtocolVersion";
    case ErrorKind::HandshakeFailure:
      return "HandshakeFailure";
    case ErrorKind::BadRecordMac:
      return "BadRecordMac";
    case ErrorKind::RecordOverflow:
      return "RecordOverflow";
    case ErrorKind::DecryptError:
      return "DecryptError";
    case ErrorKind::AlertReceived:
      return "AlertReceived";
    case ErrorKind::Closed:
      return "Closed";
    case ErrorKind::Eof:
      return "Eof";
    case ErrorKind::BadCertificate:
      return "BadCertificate";
    case ErrorKind::UnsupportedCertificate:
      return "UnsupportedCertificate";
    case ErrorKind::CertificateExpired:
      return "CertificateExpired";
    case ErrorKind::UnknownIssuer:
      return "UnknownIssuer";
    case ErrorKind::NotCa:
      return "NotCa";
    case ErrorKind::NameConstraint:
      return "NameConstraint";
    case ErrorKind::BadSignature:
      return "BadSignature";
    case ErrorKind::HostMismatch:
      return "HostMismatch";
    case ErrorKind::InvalidDnsName:
      return "InvalidDnsName";
    case ErrorKind::InvalidUsage:
      return "InvalidUsage";
    case ErrorKind::InternalError:
      return "InternalError";
  }
  return "Unknown";
}

namespace {
// Phrases start in lower case and have no final full stop, so that display() can append a detail
// and callers can embed the result in a longer message.
const char* kind_text(ErrorKind k) {
  switch (k) {
    case ErrorKind::Decode:
      return "malformed message from the peer";
    case ErrorKind::UnexpectedMessage:
      return "unexpected message from the peer";
    case ErrorKind::IllegalParameter:
      return "illegal parameter from the peer";
    case ErrorKind::ProtocolVersion:
      return "peer does not support TLS 1.2 or 1.3";
    case ErrorKind::HandshakeFailure:
      return "handshake failure";
    case ErrorKind::BadRecordMac:
      return "record failed authentication";
    case ErrorKind::RecordOverflow:
      return "record too large";
    case ErrorKind::DecryptError:
      return "handshake verification failed";
    case ErrorKind::AlertReceived:
      return "peer sent a fatal alert";
    case ErrorKind::Closed:
      return "connection closed by peer";
    // Has its own text, apart from Closed above, so the two ways a connection can end remain
    // distinguishable in messages.
    case ErrorKind::Eof:
      return "tls handshake eof";
    case ErrorKind::BadCertificate:
      return "invalid peer certificate";
    case ErrorKind::UnsupportedCertificate:
      return "unsupported peer certificate";
    case ErrorKind::CertificateExpired:
      return "certificate expired or not yet valid";
    case ErrorKind::UnknownIssuer:
      return "certificate issued by an unknown authority";
    case ErrorKind::NotCa:
      return "certificate issuer is not a certificate authority";
    case ErrorKind::NameConstraint:
      return "certificate violates a name constraint";
    case ErrorKind::BadSignature:
      return "invalid certificate signature";
    case ErrorKind::HostMismatch:
      return "certificate not valid for the host name";
    case ErrorKind::InvalidDnsName:
      return "invalid dns name";
    case ErrorKind::InvalidUsage:
      return "certificate not allowed for a TLS server";
    case ErrorKind::InternalError:
      return "internal error";
  }
  return "unknown error";
}
}  // namespace

// Adds the detail after a colon only when there is one, so no colon is left dangling. HostMismatch
// with the detail "example.org" gives "certificate not valid for the host name: example.org". The
// alert code is not part of this text; only debug_fmt shows it.
std::string Error::display() const {
  std::string s = kind_text(kind_);
  if (!detail_.empty()) s += ": " + detail_;
  return s;
}

// Writes kind and detail every time, even when the detail is empty, and finishes the struct last,
// after all fields have been added.
void Error::debug_fmt(base::Formatter& f) const {
  auto d = f.debug_struct("TlsError");
  // The name is written straight to the formatter instead of being passed to field as a string
  // value.
  d.field_with("kind", [&](base::Formatter& g) { g.write(kind_name(kind_)); });
  d.field("detail", detail_);
  // The field is left out when the error carries no alert. The cast to int makes the code format
  // as a number, such as 40, rather than as a character.
  if (alert_) d.field("alert", static_cast<int>(*alert_));
  d.finish();
}

}  // namespace tls
