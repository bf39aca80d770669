/*
 * Turns signing errors into text, in a short form for messages and a structured form for
 * debugging. The short form is a fixed sentence chosen by the kind alone; the underlying cause
 * appears only in the debug form, under "source".
 */
#include "klt_sigv4/http_request/error.h"

namespace klt_sigv4::http_request::error {

namespace {
std::string_view kind_name(CanonicalRequestError::Kind k) {
  // There is no default case, so a compiler can warn when a new kind is added. The empty string
  // after the switch covers a value outside the listed kinds.
  switch (k) {
    case CanonicalRequestError::Kind::InvalidHeaderName:
      return "InvalidHeaderName";
    case CanonicalRequestError::Kind::InvalidHeaderValue:
      return "InvalidHeaderValue";
    case CanonicalRequestError::Kind::InvalidUri:
      return "InvalidUri";
    case CanonicalRequestError::Kind::UnsupportedIdentityType:
      return "UnsupportedIdentityType";
  }
  return "";
}
}  // namespace

std::string CanonicalRequestError::display() const {
  switch (kind_) {
    case Kind::InvalidHeaderName:
      return "invalid header name";
    case Kind::InvalidHeaderValue:
      return "invalid header value";
    case Kind::InvalidUri:
      return "the uri was invalid";
    case Kind::UnsupportedIdentityType:
      return "only KLT credentials are supported for signing";
  }
  return "";
}

void CanonicalRequestError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CanonicalRequestError")
      .field_with("kind",
                  [&](base::Formatter& ff) {
                    // An unsupported identity has no underlying cause to show, so only its name is
                    // written.
                    if (kind_ == Kind::UnsupportedIdentityType) {
                      ff.write(kind_name(kind_));
                    } else {
                      ff.debug_struct(kind_name(kind_)).field("source", source_).finish();
                    }
                  })
      .finish();
}

// Tells just two kinds apart, and anything but a failed canonical request reads as an identity
// error. The debug form below falls back the other way, so a third kind would need a change in
// both.
std::string SigningError::display() const {
  return kind_ == Kind::FailedToCreateCanonicalRequest ? "failed to create canonical request"
                                                       : "only 'KLT credentials' are supported for signing";
}

void SigningError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SigningError")
      .field_with("kind",
                  [&](base::Formatter& ff) {
                    if (kind_ == Kind::UnsupportedIdentityType) {
                      ff.write("UnsupportedIdentityType");
                    } else {
                      ff.debug_struct("FailedToCreateCanonicalRequest").field("source", source_).finish();
                    }
                  })
      .finish();
}

}  // namespace klt_sigv4::http_request::error
