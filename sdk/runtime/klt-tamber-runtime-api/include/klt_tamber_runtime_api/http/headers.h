#pragma once
// The header collection of the runtime's HTTP messages. Names are stored in lower case and matched
// without regard to case; each name keeps its values in insertion order, and names iterate in the
// order of their first insertion. Values from the wire or another map are valid UTF-8 text;
// values the program makes may also carry bytes 0x80 to 0xFF, which travel as they are.
//
// A value may be marked sensitive (credentials): the mark travels with the value through insert,
// append, copies and whole-map conversions, and a sensitive value renders as `Sensitive`. The
// credential headers (authorization, proxy-authorization, cookie, set-cookie and the session-token
// headers) render that way whether marked or not.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/http/error.h"
#include "klt_tamber_types/bytes.h"

namespace klt_tamber_runtime_api::http {

class HeaderValue {
 public:
  // Text that lives for the whole program (a literal): visible ASCII and tab only, referenced
  // without a copy. Anything else is a defect of the caller and stops the run. Text given as a
  // plain string is copied into an owned value instead.
  static HeaderValue from_static(std::string_view text);
  // Owned text; its buffer becomes the value's storage. Control bytes other than tab, and DEL, fail
  // with InvalidHeaderValue; bytes 0x80 to 0xFF are accepted whether or not they form UTF-8.
  [[nodiscard]] static base::Result<HeaderValue, HttpError> from_string(std::string text);
  // Bytes from the wire or from another map: as for owned text, and they must be UTF-8
  // (NonUtf8Header without a name otherwise).
  [[nodiscard]] static base::Result<HeaderValue, HttpError> from_bytes(klt_tamber_types::Bytes bytes);

  std::string_view as_str() const { return bytes_.as_view(); }
  std::string to_string() const { return bytes_.to_string(); }
  const klt_tamber_types::Bytes& as_bytes() const { return bytes_; }

  bool is_sensitive() const { return sensitive_; }
  HeaderValue& set_sensitive(bool s) {
    sensitive_ = s;
    return *this;
  }

  friend bool operator==(const HeaderValue& a, const HeaderValue& b) {
    return a.bytes_ == b.bytes_ && a.sensitive_ == b.sensitive_;
  }
  // The quoted text, or `Sensitive`.
  void debug_fmt(base::Formatter& f) const;

 private:
  explicit HeaderValue(klt_tamber_types::Bytes b) : bytes_(std::move(b)) {}
  klt_tamber_types::Bytes bytes_;
  bool sensitive_ = false;
};

// The lower-case form of a header name, or InvalidHeaderName (a name is 1 to 65,535 token
// characters).
[[nodiscard]] base::Result<std::string, HttpError> header_name(std::string_view name);
[[nodiscard]] inline base::Result<HeaderValue, HttpError> header_value(std::string text) {
  return HeaderValue::from_string(std::move(text));
}

// One name and value, as engines hand them over or take them.
struct HeaderField {
  std::string name;
  klt_tamber_types::Bytes value;
  bool sensitive = false;
};

class Headers {
 public:
  struct Entry {
    std::string name;
    std::vector<HeaderValue> values;
  };

  Headers() = default;

  // A whole map from an engine, checked: names must be valid and values UTF-8 header text. At the
  // first value that is not UTF-8 the conversion fails with NonUtf8Header naming its header;
  // nothing is kept. Sensitive marks are kept.
  [[nodiscard]] static base::Result<Headers, HttpError> try_from(std::vector<HeaderField> fields);
  // Every value, in iteration order, with its mark.
  std::vector<HeaderField> into_fields() &&;

  // The first value under `name`; nothing for a name that is absent or not a valid header name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Replaces every value under `name` by `value`; gives the first replaced value. An invalid name
  // or value is a defect of the caller and stops the run. Literal values go through
  // HeaderValue::from_static to be stored without a copy.
  std::optional<std::string> insert(std::string_view name, HeaderValue value);
  std::optional<std::string> insert(std::string_view name, std::string value);
  // Adds `value` after the values of `name`; true when the name was present before.
  bool append(std::string_view name, HeaderValue value);
  bool append(std::string_view name, std::string value);
  // Removes the name with all its values; gives the first of them.
  std::optional<std::string> remove(std::string_view name);

  // Number of values.
  size_t size() const;
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // The id the service gave the request: "x-blvn-requestid", else "x-blv-request-id" (an empty
  // value counts as present).
  std::optional<std::string_view> request_id() const;

  // Names whose values never render, marked or not.
  static bool is_credential(std::string_view lower_name);
  // Names that hold for one connection only (RFC 9110 section 7.6.1): proxies and HTTP/2 drop them,
  // so they are neither sent over HTTP/2 nor signed.
  static bool is_connection_specific(std::string_view lower_name);

  // `Headers { headers: {"accept": "*/*", "authorization": Sensitive} }`
  void debug_fmt(base::Formatter& f) const;

 private:
  const Entry* find(std::string_view name) const;
  Entry* find(std::string_view name);
  std::vector<Entry> entries_;
};

}  // namespace klt_tamber_runtime_api::http
