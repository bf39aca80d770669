#include "klt_client_frame/xml_codec.h"

#include "klt_tamber_types/date_time/format.h"
#include "klt_tamber_types/primitive.h"

namespace klt_client_frame::xml_codec {

namespace {
using MetaBuilder = klt_tamber_types::error::metadata::Builder;
}  // namespace

base::Result<std::string, XmlDecodeError> data(xml::ScopedDecoder& d) {
  auto v = BASE_TRY(xml::try_data(d));
  return std::move(v).into_owned();
}

base::Result<int32_t, XmlDecodeError> int32(xml::ScopedDecoder& d, std::string_view type) {
  auto t = BASE_TRY(data(d));
  auto v = klt_tamber_types::primitive::parse_tamber_primitive<int32_t>(t);
  if (!v) return base::err(XmlDecodeError::custom("expected (integer: `" + std::string(type) + "`)"));
  return *v;
}

base::Result<klt_tamber_types::DateTime, XmlDecodeError> timestamp(xml::ScopedDecoder& d,
                                                                   std::string_view type) {
  auto t = BASE_TRY(data(d));
  auto parsed = klt_tamber_types::date_time::format::rfc3339::parse(t, true);
  if (!parsed) return base::err(XmlDecodeError::custom("expected (timestamp: `" + std::string(type) + "`)"));
  return *parsed;
}

base::Result<void, XmlDecodeError> open_result(
    std::string_view body, std::string_view root_name, std::string_view result_name,
    const std::function<base::Result<void, XmlDecodeError>(xml::ScopedDecoder&)>& result) {
  auto doc = BASE_TRY(xml::Document::from_bytes(body));
  auto root = BASE_TRY(doc.root_scope());
  if (!root.start_el().name.matches(root_name)) {
    return base::err(XmlDecodeError::custom("invalid root, expected " + std::string(root_name) + " got " +
                                            base::debug(root.start_el())));
  }
  auto inner = root.next_tag();
  if (!inner) return base::err(XmlDecodeError::custom("expected " + std::string(result_name) + " tag"));
  if (!inner->start_el().name.matches(result_name)) {
    return base::err(XmlDecodeError::custom("invalid result, expected " + std::string(result_name) + " got " +
                                            base::debug(inner->start_el())));
  }
  return result(*inner);
}

base::Result<MetaBuilder, XmlDecodeError> parse_error_metadata(std::string_view body) {
  auto doc = BASE_TRY(xml::Document::from_bytes(body));
  auto root = BASE_TRY(doc.root_scope());
  MetaBuilder b;
  while (auto error = root.next_tag()) {
    if (!error->start_el().name.matches("Error")) continue;
    while (auto c = error->next_tag()) {
      if (c->start_el().name.matches("Code")) {
        b.code(BASE_TRY(data(*c)));
      } else if (c->start_el().name.matches("Message")) {
        b.message(BASE_TRY(data(*c)));
      }
    }
  }
  return b;
}

base::Result<std::vector<std::optional<std::string>>, XmlDecodeError> read_exception(
    std::string_view body, const errors::ExceptionShape& shape) {
  std::vector<std::optional<std::string>> values(shape.keys.size());
  if (body.empty()) return values;
  auto doc = BASE_TRY(xml::Document::from_bytes(body));
  auto root = doc.root_scope();
  if (!root) return base::err(XmlDecodeError::custom("no root found searching for an Error"));
  if (!root->start_el().name.matches("ErrorResponse")) {
    return base::err(XmlDecodeError::custom("expected ErrorResponse as root"));
  }
  for (;;) {
    auto error = root->next_tag();
    if (!error) return base::err(XmlDecodeError::custom("no error found inside of ErrorResponse"));
    if (!error->start_el().name.matches("Error")) continue;
    while (auto c = error->next_tag()) {
      for (size_t i = 0; i < shape.keys.size(); ++i) {
        if (c->start_el().name.matches(shape.keys[i].wire)) values[i] = BASE_TRY(data(*c));
      }
    }
    return values;
  }
}

}  // namespace klt_client_frame::xml_codec
