#pragma once
// XML answers of a query-protocol service, read by the output's member list: the root must be
// <Op>Response and its first child <Op>Result; each child of the result (and of nested records) is
// matched to a member by local name, prefixes and unknown children are ignored, and members the
// document leaves out keep their defaults (the empty text, the epoch). Numbers take an optional
// "+"; timestamps are RFC 3339 with offsets.
// Error documents: the metadata is the Code and Message of every direct Error child of any root
// (the last wins); an exception's own members are read from ErrorResponse/Error.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/shape.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/error/metadata.h"
#include "klt_tamber_xml/decode.h"

namespace klt_client_frame::xml_codec {

namespace xml = klt_tamber_xml::decode;
using klt_tamber_xml::decode::XmlDecodeError;

[[nodiscard]] base::Result<std::string, XmlDecodeError> data(xml::ScopedDecoder& d);
// "expected (integer: `<type>`)" when the text is not a signed 32-bit decimal.
[[nodiscard]] base::Result<int32_t, XmlDecodeError> int32(xml::ScopedDecoder& d, std::string_view type);
// "expected (timestamp: `<type>`)" when the text is not an RFC 3339 date.
[[nodiscard]] base::Result<klt_tamber_types::DateTime, XmlDecodeError> timestamp(xml::ScopedDecoder& d,
                                                                                 std::string_view type);

template <class S>
base::Result<void, XmlDecodeError> read_children(xml::ScopedDecoder& d, S& s);

template <class T>
base::Result<void, XmlDecodeError> read_value(xml::ScopedDecoder& d, const shape::Member& m, T& out) {
  if constexpr (requires {
                  out.has_value();
                  out.emplace();
                }) {
    typename T::value_type v{};
    if constexpr (std::is_same_v<typename T::value_type, klt_tamber_types::DateTime>)
      v = klt_tamber_types::DateTime::from_secs(0);
    BASE_TRY(read_value(d, m, v));
    out = std::move(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = BASE_TRY(data(d));
  } else if constexpr (std::is_same_v<T, base::SecretString>) {
    out = base::SecretString(BASE_TRY(data(d)));
  } else if constexpr (std::is_same_v<T, int32_t>) {
    out = BASE_TRY(int32(d, m.wire_type));
  } else if constexpr (std::is_same_v<T, klt_tamber_types::DateTime>) {
    out = BASE_TRY(timestamp(d, m.wire_type));
  } else {
    static_assert(shape::Record<T>, "a member type without an XML form");
    BASE_TRY(read_children(d, out));
  }
  return {};
}

template <class S>
base::Result<void, XmlDecodeError> read_children(xml::ScopedDecoder& d, S& s) {
  while (auto child = d.next_tag()) {
    base::Result<void, XmlDecodeError> r;
    bool taken = false;
    S::members(s, [&](const shape::Member& m, auto& field) {
      if (taken || m.has(shape::NO_WIRE) || !child->start_el().name.matches(m.wire)) return;
      taken = true;
      r = read_value(*child, m, field);
    });
    BASE_TRY(std::move(r));
  }
  return {};
}

// The root and result scopes of a success document.
[[nodiscard]] base::Result<void, XmlDecodeError> open_result(
    std::string_view body, std::string_view root_name, std::string_view result_name,
    const std::function<base::Result<void, XmlDecodeError>(xml::ScopedDecoder&)>& result);

template <class S>
base::Result<void, XmlDecodeError> from_body(std::string_view body, std::string_view root_name,
                                             std::string_view result_name, S& s) {
  return open_result(body, root_name, result_name,
                     [&](xml::ScopedDecoder& r) { return read_children(r, s); });
}

[[nodiscard]] base::Result<klt_tamber_types::error::metadata::Builder, XmlDecodeError> parse_error_metadata(
    std::string_view body);
[[nodiscard]] base::Result<std::vector<std::optional<std::string>>, XmlDecodeError> read_exception(
    std::string_view body, const errors::ExceptionShape& shape);

}  // namespace klt_client_frame::xml_codec
