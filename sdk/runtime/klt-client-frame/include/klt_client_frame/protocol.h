#pragma once
// The wire protocols of the generated clients, written once over the records' member lists:
//   RestJson: the operation's method and path, QUERY members as the query (in member order,
//             percent-encoded), HEADER members as headers, the other members as a JSON body;
//   JsonRpc:  a POST of the JSON body to "/" naming the operation in "x-blv-target";
//   Query:    a form-encoded POST to "/" answered by an XML document.
// An operation record names its service (`Service`, the client's traits) and, for RestJson, its
// METHOD and PATH; the traits give PROTOCOL, CONTENT_TYPE and TARGET_PREFIX or QUERY_VERSION.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/secret.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/json_codec.h"
#include "klt_client_frame/query_codec.h"
#include "klt_client_frame/shape.h"
#include "klt_client_frame/xml_codec.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/error/operation.h"

namespace klt_client_frame::protocol {

using klt_tamber_runtime_api::http::HttpError;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;

enum class Protocol { RestJson, JsonRpc, Query };

// The loaded body of a response; empty when it has none.
std::string_view body_of(const Response& r);
// The response's request id (its "x-blvn-requestid" header, else "x-blv-request-id").
std::optional<std::string> request_id_of(const Response& r);

// Which default headers a serializer leaves out; nothing stores any, so both are sent.
struct HeaderSerializationSettings {
  static constexpr std::string_view TYPE_PATH = "klt_client_frame::protocol::HeaderSerializationSettings";
  bool omit_default_content_length = false;
  bool omit_default_content_type = false;
  void debug_fmt(base::Formatter& f) const;
};

// Sets `name` to `value` unless the request already has the header (any case, any value).
// A value holding a control byte other than tab, or DEL, fails with the invalid-value error.
[[nodiscard]] base::Result<void, HttpError> set_request_header_if_absent(Request& r, std::string_view name,
                                                                         std::string value);
// The same, except that content-type and content-length are left out when the settings say so.
[[nodiscard]] base::Result<void, HttpError> set_default_header(const HeaderSerializationSettings& s,
                                                               Request& r, std::string_view name,
                                                               std::string value);

namespace detail {
// The request of `body` with its default content type and, unless omitted, its length.
[[nodiscard]] base::Result<Request, base::BoxError> with_body(const HeaderSerializationSettings& s,
                                                              std::string_view method, std::string_view uri,
                                                              std::string_view content_type, std::string body,
                                                              std::string_view target = {});
// A header member's value: control bytes other than tab and DEL are refused without showing it.
[[nodiscard]] base::Result<void, base::BoxError> put_header(Request& r, const shape::Member& m,
                                                            std::string_view value);
std::string query_pair(std::string_view key, std::string_view value, bool first);

template <class T>
inline constexpr bool IS_TEXT =
    std::is_same_v<T, std::string> || std::is_same_v<T, base::SecretString> ||
    std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::optional<base::SecretString>>;

// The text of a query or header member; other members are never bound there.
template <class T>
std::optional<std::string_view> text_of(const T& v) {
  if constexpr (requires {
                  v.has_value();
                  *v;
                }) {
    if (!v) return std::nullopt;
    return text_of(*v);
  } else if constexpr (std::is_same_v<T, base::SecretString>) {
    return v.expose_secret();
  } else {
    return std::string_view(v);
  }
}
}  // namespace detail

template <class Op>
base::Result<Request, base::BoxError> serialize(const typename Op::Input& in,
                                                const HeaderSerializationSettings& hs) {
  using S = typename Op::Service;
  auto boxed = [](auto e) { return base::err(base::BoxError(std::move(e))); };
  if constexpr (S::PROTOCOL == Protocol::Query) {
    auto body = query_codec::to_body(in, Op::NAME, S::QUERY_VERSION);
    // The form may hold an identity token: the text is wiped once the request owns its copy.
    base::SecretString wiped(std::move(body));
    return detail::with_body(hs, "POST", "/", "application/x-www-form-urlencoded",
                             std::string(wiped.expose_secret()));
  } else if constexpr (S::PROTOCOL == Protocol::JsonRpc) {
    auto body = json_codec::to_body(in);
    if (!body) return boxed(klt_tamber_types::error::BuildError(std::move(body.error())));
    const std::string target = std::string(S::TARGET_PREFIX) + "." + std::string(Op::NAME);
    return detail::with_body(hs, "POST", "/", S::CONTENT_TYPE, std::move(*body), target);
  } else {
    std::string uri(Op::PATH);
    std::optional<klt_tamber_types::error::BuildError> bad;
    bool first = true;
    shape::wire_members(in, [&](const shape::Member& m, const auto& v) {
      if constexpr (detail::IS_TEXT<std::decay_t<decltype(v)>>) {
        if (bad || !m.has(shape::QUERY)) return;
        auto text = detail::text_of(v);
        if (m.has(shape::NOT_EMPTY) && (!text || text->empty())) {
          bad = klt_tamber_types::error::BuildError::missing_field(m.name, "cannot be empty or unset");
          return;
        }
        if (text) uri += detail::query_pair(m.wire, *text, std::exchange(first, false));
      }
    });
    if (bad) return boxed(std::move(*bad));
    Request r;
    if (Op::METHOD == std::string_view("GET")) {
      r = Request(std::string(Op::METHOD), uri);
    } else {
      auto body = json_codec::to_body(in);
      if (!body) return boxed(klt_tamber_types::error::BuildError(std::move(body.error())));
      r = BASE_TRY(detail::with_body(hs, Op::METHOD, uri, S::CONTENT_TYPE, std::move(*body)));
    }
    base::Result<void, base::BoxError> headers;
    shape::wire_members(in, [&](const shape::Member& m, const auto& v) {
      if constexpr (detail::IS_TEXT<std::decay_t<decltype(v)>>) {
        if (!headers || !m.has(shape::HEADER)) return;
        if (auto text = detail::text_of(v)) headers = detail::put_header(r, m, *text);
      }
    });
    if (!headers) return base::err(std::move(headers.error()));
    return r;
  }
}

template <class Op>
base::Result<typename Op::Output, typename Op::Error> read_output(const Response& r) {
  using S = typename Op::Service;
  typename Op::Output out;
  if constexpr (Op::READS_BODY) {
    if constexpr (S::PROTOCOL == Protocol::Query) {
      auto read = xml_codec::from_body(body_of(r), Op::XML_ROOT, Op::XML_RESULT, out);
      if (!read) return base::err(Op::Error::unhandled(base::BoxError(std::move(read.error()))));
    } else {
      auto read = json_codec::from_body(body_of(r), out);
      if (!read) return base::err(Op::Error::unhandled(base::BoxError(std::move(read.error()))));
    }
  }
  out.request_id = request_id_of(r);
  return out;
}

template <class Op>
typename Op::Error read_error(const Response& r) {
  using S = typename Op::Service;
  if constexpr (S::PROTOCOL == Protocol::Query) {
    using MetaBuilder = klt_tamber_types::error::metadata::Builder;
    const std::string_view body = body_of(r);
    auto meta = xml_codec::parse_error_metadata(body);
    base::Result<MetaBuilder, base::BoxError> b =
        meta ? base::Result<MetaBuilder, base::BoxError>(std::move(*meta))
             : base::err(base::BoxError(std::move(meta.error())));
    return errors::de_error<Op>(Op::ERRORS, std::move(b), r.headers(),
                                [&](const errors::ExceptionShape& shape)
                                    -> base::Result<std::vector<std::optional<std::string>>, base::BoxError> {
                                  auto v = xml_codec::read_exception(body, shape);
                                  if (!v) return base::err(base::BoxError(std::move(v.error())));
                                  return std::move(*v);
                                });
  } else {
    return errors::de_json_error<Op>(Op::ERRORS, r.headers(), body_of(r));
  }
}

}  // namespace klt_client_frame::protocol
