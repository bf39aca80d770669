/*
 * Stores HTTP headers as a list of entries, one per lowercased name, with that name's values in
 * the order they were added. Names and values are checked on the way in. `try_from` reports bad
 * input as an error, while `insert` and `append` treat a bad new name as fatal, and their string
 * overloads a bad value as well. An entry holds at least one value, which `get`, `insert` and
 * `remove` depend on when they read the first.
 */
#include "klt_tamber_runtime_api/http/headers.h"

#include <string>

#include "base/ascii.h"
#include "base/fatal.h"
#include "klt_tamber_types/utf8.h"

namespace klt_tamber_runtime_api::http {

namespace ascii = base::ascii;
using klt_tamber_types::Bytes;

namespace {

// The token characters that RFC 9110 allows in a field name; space, colon and bytes from 0x80 up
// are not among them.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool valid_name(std::string_view n) {
  if (n.empty() || n.size() > 65535) return false;
  for (const char c : n) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Tab is the one control character let through. CR and LF must stay out, since they would end the
// header line and let a value begin another.
bool valid_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

bool valid_value_bytes(std::string_view v) {
  for (const char c : v) {
    if (!valid_value_byte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Meant for names that are known to be good, as a bad one is fatal. Where the name may be wrong,
// call `header_name` first and handle its error.
std::string checked_name(std::string_view name) {
  auto n = header_name(name);
  if (!n) base::fatal("header name must be valid: " + base::debug(n.error()));
  return std::move(*n);
}

HeaderValue checked_value(std::string value) {
  auto v = HeaderValue::from_string(std::move(value));
  if (!v) base::fatal("header value must be valid: " + base::debug(v.error()));
  return std::move(*v);
}

}  // namespace

HeaderValue HeaderValue::from_static(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Narrower than `valid_value_byte`: bytes from 0x80 up are refused as well.
    if (u != '\t' && (u < 0x20 || u > 0x7E)) base::fatal("static header value must be visible ASCII");
  }
  return HeaderValue(Bytes::from_static(text));
}

base::Result<HeaderValue, HttpError> HeaderValue::from_string(std::string text) {
  // Bytes from 0x80 up are opaque header octets (RFC 9110 obs-text), whatever encoding they are in.
  if (!valid_value_bytes(text)) return base::err(HttpError(HttpError::Kind::InvalidHeaderValue));
  return HeaderValue(Bytes(std::move(text)));
}

base::Result<HeaderValue, HttpError> HeaderValue::from_bytes(Bytes bytes) {
  // Control bytes are tested before the encoding, so a value with both faults reports
  // InvalidHeaderValue. The letter a followed by 0xFF passes here, then fails as NonUtf8Header at
  // index 1, with no name because none is known.
  if (!valid_value_bytes(bytes.as_view())) return base::err(HttpError(HttpError::Kind::InvalidHeaderValue));
  if (const auto bad = klt_tamber_types::utf8::first_invalid(bytes.as_view())) {
    return base::err(HttpError::non_utf8_header(error::NonUtf8Header{
        Bytes::copy_from(bytes.as_view()), std::nullopt, klt_tamber_types::utf8::Utf8Error(*bad)}));
  }
  return HeaderValue(std::move(bytes));
}

void HeaderValue::debug_fmt(base::Formatter& f) const {
  if (sensitive_) {
    f.write("Sensitive");
  } else {
    f.debug_str(as_str());
  }
}

// Stored names pass through here and are therefore lowercase, which the exact comparisons in
// `is_credential` rely on.
base::Result<std::string, HttpError> header_name(std::string_view name) {
  if (!valid_name(name)) return base::err(HttpError(HttpError::Kind::InvalidHeaderName));
  return ascii::lowercase(name);
}

base::Result<Headers, HttpError> Headers::try_from(std::vector<HeaderField> fields) {
  // Scan first, so a failure converts nothing.
  for (const auto& field : fields) {
    // Unlike `HeaderValue::from_bytes`, this pass can put the field's name in the error. A bad
    // encoding in any field is reported ahead of an invalid name, even one in an earlier field.
    if (const auto bad = klt_tamber_types::utf8::first_invalid(field.value.as_view())) {
      return base::err(HttpError::non_utf8_header(
          error::NonUtf8Header{Bytes::copy_from(field.value.as_view()), ascii::lowercase(field.name),
                               klt_tamber_types::utf8::Utf8Error(*bad)}));
    }
  }
  Headers out;
  for (auto& field : fields) {
    auto name = header_name(field.name);
    if (!name) return base::err(std::move(name).error());
    auto value = HeaderValue::from_bytes(std::move(field.value));
    if (!value) return base::err(std::move(value).error());
    value->set_sensitive(field.sensitive);
    // Repeated names join the first entry: a=1, b=2, A=3 becomes a=[1, 3], b=[2].
    if (Entry* e = out.find(*name)) {
      e->values.push_back(std::move(*value));
    } else {
      out.entries_.push_back(Entry{std::move(*name), {std::move(*value)}});
    }
  }
  return out;
}

std::vector<HeaderField> Headers::into_fields() && {
  std::vector<HeaderField> out;
  out.reserve(size());
  for (auto& e : entries_) {
    // The name is copied since several values may share it. Fields with the same name come out
    // side by side, even if they were apart when they went in.
    for (auto& v : e.values) out.push_back(HeaderField{e.name, v.as_bytes(), v.is_sensitive()});
  }
  entries_.clear();
  return out;
}

// Scans without regard to case. The pointer must not be kept once `entries_` gains or loses an
// entry.
const Headers::Entry* Headers::find(std::string_view name) const {
  for (const auto& e : entries_) {
    if (ascii::iequals(e.name, name)) return &e;
  }
  return nullptr;
}

Headers::Entry* Headers::find(std::string_view name) {
  return const_cast<Entry*>(static_cast<const Headers*>(this)->find(name));
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  // A name that could never be stored counts as absent, not as an error.
  if (!valid_name(name)) return std::nullopt;
  const Entry* e = find(name);
  return e ? std::optional<std::string_view>(e->values.front().as_str()) : std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  if (const Entry* e = find(name)) {
    for (const auto& v : e->values) out.push_back(v.as_str());
  }
  return out;
}

std::optional<std::string> Headers::insert(std::string_view name, HeaderValue value) {
  // Replaces every value of the name but returns just the first: inserting c over [a, b] returns a
  // and leaves [c]. The name is validated when no entry matches, as a stored one has already
  // passed.
  if (Entry* e = find(name)) {
    std::string previous = e->values.front().to_string();
    e->values.clear();
    e->values.push_back(std::move(value));
    return previous;
  }
  entries_.push_back(Entry{checked_name(name), {std::move(value)}});
  return std::nullopt;
}

std::optional<std::string> Headers::insert(std::string_view name, std::string value) {
  return insert(name, checked_value(std::move(value)));
}

// The result tells whether the name was already there, not whether the call succeeded.
bool Headers::append(std::string_view name, HeaderValue value) {
  if (Entry* e = find(name)) {
    e->values.push_back(std::move(value));
    return true;
  }
  entries_.push_back(Entry{checked_name(name), {std::move(value)}});
  return false;
}

bool Headers::append(std::string_view name, std::string value) {
  return append(name, checked_value(std::move(value)));
}

std::optional<std::string> Headers::remove(std::string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (ascii::iequals(it->name, name)) {
      // Copied out before the erase destroys the entry along with all its values.
      std::string first = it->values.front().to_string();
      entries_.erase(it);
      return first;
    }
  }
  return std::nullopt;
}

size_t Headers::size() const {
  size_t n = 0;
  // Counts values, not names: one name with two values and another with one give 3.
  for (const auto& e : entries_) n += e.values.size();
  return n;
}

std::optional<std::string_view> Headers::request_id() const {
  const auto first = get("x-blvn-requestid");
  const auto second = get("x-blv-request-id");
  // The first name wins whenever it is present, even if its value is empty.
  return first ? first : second;
}

// Expects `n` in lowercase. The substring test is broad, so x-csrf-token matches too.
bool Headers::is_credential(std::string_view n) {
  return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie" ||
         n.find("token") != std::string_view::npos;
}

// Picks out headers that concern a single connection and not the message itself; `n` must be
// lowercase here too.
bool Headers::is_connection_specific(std::string_view n) {
  return n == "connection" || n == "keep-alive" || n == "proxy-connection" || n == "transfer-encoding" ||
         n == "upgrade" || n == "te";
}

void Headers::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Headers")
      .field_with("headers",
                  [&](base::Formatter& g) {
                    auto m = g.debug_map();
                    for (const auto& e : entries_) {
                      // A value is hidden for its header's name, tested here, or for its own
                      // sensitive flag, which `HeaderValue::debug_fmt` honours. A name with
                      // several values prints one map entry for each.
                      const bool credential = is_credential(e.name);
                      for (const auto& v : e.values) {
                        m.entry_with([&](base::Formatter& h) { h.debug_str(e.name); },
                                     [&](base::Formatter& h) {
                                       if (credential) {
                                         h.write("Sensitive");
                                       } else {
                                         h.debug(v);
                                       }
                                     });
                      }
                    }
                    m.finish();
                  })
      .finish();
}

}  // namespace klt_tamber_runtime_api::http
