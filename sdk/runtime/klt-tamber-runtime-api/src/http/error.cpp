/*
 * Turns HTTP errors into text: `display` gives a one-line message and `debug_fmt` a structured
 * form with kind and source. The NonUtf8Header kind can carry a payload with the header's name,
 * its bytes and the failing position, and both forms hand over to that payload when it is present.
 */
#include "klt_tamber_runtime_api/http/error.h"

namespace klt_tamber_runtime_api::http::error {

namespace {
std::string_view kind_name(HttpError::Kind k) {
  switch (k) {
    case HttpError::Kind::InvalidExtensions:
      return "InvalidExtensions";
    case HttpError::Kind::InvalidHeaderName:
      return "InvalidHeaderName";
    case HttpError::Kind::InvalidHeaderValue:
      return "InvalidHeaderValue";
    case HttpError::Kind::InvalidStatusCode:
      return "InvalidStatusCode";
    case HttpError::Kind::InvalidUri:
      return "InvalidUri";
    case HttpError::Kind::InvalidUriParts:
      return "InvalidUriParts";
    case HttpError::Kind::MissingAuthority:
      return "MissingAuthority";
    case HttpError::Kind::MissingScheme:
      return "MissingScheme";
    case HttpError::Kind::NonUtf8Header:
      return "NonUtf8Header";
  }
  // Covers a value that matches no case. Leaving out a default case lets compilers warn about an
  // enumerator that has no name here.
  return "NonUtf8Header";
}
}  // namespace

std::string NonUtf8Header::display() const {
  // The name is optional because a value can be checked before it is tied to a header. The index
  // equals the number of valid bytes before the fault, so `ok` followed by a bad byte gives index
  // 2.
  return "header `" + (name ? *name : std::string("<unknown>")) + "=" +
         klt_tamber_types::utf8::lossy(value.as_view()) + "` contains non-UTF8 octet at index " +
         std::to_string(error.valid_up_to());
}

void NonUtf8Header::debug_fmt(base::Formatter& f) const {
  f.debug_struct("NonUtf8Header").field("error", error).field("value", value).field("name", name).finish();
}

std::string HttpError::display() const {
  switch (kind_) {
    case Kind::InvalidExtensions:
      return "Extensions were provided during initialization. This prevents the request format from being "
             "converted.";
    case Kind::InvalidHeaderName:
      return "invalid header name";
    case Kind::InvalidHeaderValue:
      return "invalid header value";
    case Kind::InvalidStatusCode:
      return "invalid HTTP status code";
    case Kind::InvalidUri:
      return "endpoint is not a valid URI";
    case Kind::InvalidUriParts:
      return "endpoint parts are not valid";
    case Kind::MissingAuthority:
      return "endpoint must contain authority";
    case Kind::MissingScheme:
      return "endpoint must contain scheme";
    case Kind::NonUtf8Header:
      // Without the payload there is nothing to describe, and the message is empty.
      return non_utf8_ ? non_utf8_->display() : std::string();
  }
  return {};
}

void HttpError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("HttpError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    // The payload decides here, not `kind_`: when present it is printed inside
                    // NonUtf8Header(...), otherwise the bare kind name is.
                    if (non_utf8_) {
                      g.debug_tuple("NonUtf8Header").field(*non_utf8_).finish();
                    } else {
                      g.write(kind_name(kind_));
                    }
                  })
      .field_with("source",
                  [&](base::Formatter& g) {
                    if (source_) {
                      g.debug_tuple("Some").field(source_).finish();
                    } else {
                      g.write("None");
                    }
                  })
      .finish();
}

}  // namespace klt_tamber_runtime_api::http::error
