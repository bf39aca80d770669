/*
 * Answers a POST whose body is a serialized message with the dispatcher's serialized reply. A
 * wrong method or content type gets an ordinary 405 or 415 response, while an undecodable body, a
 * missing id or a time-out comes back as an error result, for which the scheme's request task
 * builds the 500.
 */
#include "yeb_desktop/protocol/api.h"

#include "base/async/timer.h"
#include "base/hex.h"

namespace yeb_desktop::protocol::api {
namespace {
SchemeResponse bare(uint16_t status, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
}  // namespace

std::string quoted_header_value(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    // Printable ASCII and tabs pass unchanged. Below 0x10 the high digit is left out, so a newline
    // becomes \xa.
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\t' || (c >= 0x20 && c <= 0x7e)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      if (c >= 0x10) out += base::hex::digit(c >> 4);
      out += base::hex::digit(c);
    }
  }
  return out + "\"";
}

base::Task<SchemeResult> handle(SchemeRequest request, core::webview::WindowId window,
                                handlers::webview::PageRequestHandler dispatcher, base::Duration limit) {
  if (request.method != "POST") co_return bare(405, "Unsupported method: " + request.method);
  const std::string* type = request.header("Content-Type");
  if (!type) co_return bare(415, "Missing content type");
  if (*type != APPLICATION_YEB_API)
    co_return bare(415, "Unsupported content type: " + quoted_header_value(*type));

  ::yeb::ClientOriginatedMessage message;
  if (!message.ParseFromString(request.body)) co_return base::err(SchemeError{"failed to decode request"});
  if (!message.has_id()) co_return base::err(SchemeError{"no message id"});
  // Kept now, because the message is moved into the dispatcher before the reply needs its id.
  const int64_t id = message.id();
  ::yeb::ServerOriginatedMessage reply;
  if (auto refused = handlers::webview::refused_geometry(message)) {
    // A geometry refusal skips the dispatcher and travels as an error reply inside a 200.
    reply.set_error(*refused);
  } else {
    core::webview::RequestSource source{std::move(window), request.page_load};
    auto answered = co_await base::timeout(limit, dispatcher(std::move(source), std::move(message)));
    if (!answered) co_return base::err(SchemeError{"timeout"});
    reply = std::move(*answered);
  }
  // Set last, since the assignment above replaces the whole reply.
  reply.set_id(id);
  SchemeResponse response;
  response.headers.emplace_back("Content-Type", std::string(APPLICATION_YEB_API));
  reply.SerializeToString(&response.body);
  co_return response;
}

}  // namespace yeb_desktop::protocol::api
