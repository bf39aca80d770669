#include "klt_client_frame/protocol.h"

#include "klt_tamber_query/query.h"
#include "klt_tamber_types/body.h"

namespace klt_client_frame::protocol {

namespace http = klt_tamber_runtime_api::http;

std::string_view body_of(const Response& r) { return r.body().bytes().value_or(std::string_view()); }

std::optional<std::string> request_id_of(const Response& r) {
  if (auto id = r.headers().request_id()) return std::string(*id);
  return std::nullopt;
}

void HeaderSerializationSettings::debug_fmt(base::Formatter& f) const {
  f.debug_struct("HeaderSerializationSettings")
      .field("omit_default_content_length", omit_default_content_length)
      .field("omit_default_content_type", omit_default_content_type)
      .finish();
}

base::Result<void, HttpError> set_request_header_if_absent(Request& r, std::string_view name,
                                                           std::string value) {
  if (r.headers().contains(name)) return {};
  auto v = BASE_TRY(http::HeaderValue::from_string(std::move(value)));
  r.headers().insert(name, std::move(v));
  return {};
}

base::Result<void, HttpError> set_default_header(const HeaderSerializationSettings& s, Request& r,
                                                 std::string_view name, std::string value) {
  if (s.omit_default_content_length && name == "content-length") return {};
  if (s.omit_default_content_type && name == "content-type") return {};
  return set_request_header_if_absent(r, name, std::move(value));
}

namespace detail {

base::Result<Request, base::BoxError> with_body(const HeaderSerializationSettings& s, std::string_view method,
                                                std::string_view uri, std::string_view content_type,
                                                std::string body, std::string_view target) {
  const size_t length = body.size();
  Request r(std::string(method), uri, klt_tamber_types::SdkBody::from(std::move(body)));
  auto fail = [](HttpError e) { return base::err(base::BoxError(std::move(e))); };
  if (auto set = set_default_header(s, r, "content-type", std::string(content_type)); !set)
    return fail(std::move(set.error()));
  if (!target.empty()) {
    if (auto set = set_default_header(s, r, "x-blv-target", std::string(target)); !set)
      return fail(std::move(set.error()));
  }
  if (auto set = set_default_header(s, r, "content-length", std::to_string(length)); !set)
    return fail(std::move(set.error()));
  return r;
}

base::Result<void, base::BoxError> put_header(Request& r, const shape::Member& m, std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != 0x09) || c == 0x7f) {
      const std::string shown =
          m.has(shape::SENSITIVE) ? std::string(shape::SENSITIVE_TEXT) : std::string(value);
      return base::err(base::BoxError(klt_tamber_types::error::BuildError::invalid_field(
          m.name, "`" + shown + "` cannot be used as a header value: failed to parse header value")));
    }
  }
  auto v = http::HeaderValue::from_string(std::string(value));
  if (!v) return base::err(base::BoxError(std::move(v.error())));
  if (m.has(shape::SENSITIVE)) v->set_sensitive(true);
  r.headers().insert(m.wire, std::move(*v));
  return {};
}

std::string query_pair(std::string_view key, std::string_view value, bool first) {
  std::string out(first ? "?" : "&");
  out += key;
  out += '=';
  out += klt_tamber_query::fmt_string(value);
  return out;
}

}  // namespace detail

}  // namespace klt_client_frame::protocol
