/*
 * Carries a webview's scheme request from the main thread to a task, and its answer back.
 * on_request copies the request into plain data and spawns request_task on the registration's
 * executor, where run_custom_protocol refuses it, grants a preflight or runs the handler. The
 * Responder then passes the answer to finish_on_main, which builds the WebKit response on the main
 * context. The task itself holds just a counted pointer to the WebKit request, and the
 * registration is shared by all its requests and not changed.
 */
#include "yeb_desktop/protocol/custom_protocol.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/log.h"
#include "yeb_desktop/protocol/webview/pages.h"

namespace yeb_desktop::protocol::utils {
namespace {
constexpr std::string_view TARGET = "yeb_desktop::utils";

std::atomic<uint64_t> ID_CTR{0};

// Looks only at what follows the last slash, without parsing the list: "text/html,
// application/json" prefers JSON, but "application/json, text/plain" and "application/json;q=0.9"
// do not. A value with a byte outside tab and printable ASCII counts as no preference.
bool prefers_json(const SchemeRequest& request) {
  const std::string* accept = request.header("Accept");
  if (!accept) return false;
  for (unsigned char c : *accept) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  const auto slash = accept->rfind('/');
  return std::string_view(*accept).substr(slash == std::string::npos ? 0 : slash + 1) == "json";
}

SchemeResponse failure_response(bool json, const std::string& text) {
  if (!json) return protocol::util::plain(500, "text/plain", text);
  std::string body;
  try {
    // dump() throws when the text is not valid UTF-8, which an error message may contain; the page
    // then gets an empty JSON object.
    body = nlohmann::json{{"error", text}}.dump();
  } catch (const nlohmann::json::exception&) {
    body = "{}";
  }
  return protocol::util::plain(500, "application/json", std::move(body));
}

// Whether the request comes from a page the registration serves. WebKit sends no preflight to a
// custom scheme, so answering only our own origins would still let any page's request take effect.
bool served(Cors cors, const SchemeRequest& request) {
  // A request without an Origin passes under Open but is refused under OwnPages.
  const std::string* origin = request.header("Origin");
  if (cors == Cors::Open) return !origin || webview::is_trusted_page(*origin);
  // Our own page framed by another one names our origin too: the view must show one of ours.
  return origin && webview::is_trusted_page(*origin) &&
         (!request.page_url || webview::is_trusted_page(*request.page_url));
}

// The origin granted for a served request.
std::string allowed_origin(Cors cors, const SchemeRequest& request) {
  if (cors == Cors::Open) return "*";
  // Call this for served requests only: under OwnPages, served() has made sure that the Origin
  // header exists, so the pointer is not null.
  return *request.header("Origin");
}

std::string status_text(uint16_t status) {
  const char* phrase = soup_status_get_phrase(status);
  return std::to_string(status) + (phrase ? std::string(" ") + phrase : "");
}

// ---- the webview side ----

struct Bound {
  // Each running task shares ownership of this, so the registration outlives the web context's own
  // hold on it for as long as a request needs it.
  Registration reg;
  base::Executor executor;
};

// Reads synchronously on the thread that called on_request, 16 KiB at a time, until the stream
// ends. A request without a body gives an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

SchemeRequest from_webkit(WebKitURISchemeRequest* request, const Registration& reg) {
  SchemeRequest r;
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    const char* shown = webkit_web_view_get_uri(view);
    // A view without an address is recorded as an empty string, not as none, because served()
    // skips its page check when the address is none.
    r.page_url = shown ? shown : "";
  }
  if (reg.page_load) r.page_load = reg.page_load();
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) r.method = m;
  r.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    // Called once per value, so a repeated header stays as several entries. The lambda captures
    // nothing, as a C callback requires, and gets the list through the last argument.
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<protocol::Headers*>(out)->emplace_back(name, value);
        },
        &r.headers);
  }
  // A refused request's body is never read: the engine faults reading some bodies (a blob's),
  // and another page must not be able to reach that.
  if (served(reg.cors, r)) r.body = read_body(request);
  return r;
}

struct Finish {
  // Holds the reference taken by the Responder; finish_on_main releases it after answering.
  WebKitURISchemeRequest* request;
  SchemeResponse response;
};

gboolean finish_on_main(gpointer data) {
  // Takes over the object that send() allocated, so it is freed when this function returns.
  std::unique_ptr<Finish> f(static_cast<Finish*>(data));
  // Copies the body. The stream and the response then hold their own references, which is why the
  // local ones can be dropped straight after each hand-over.
  auto* bytes = g_bytes_new(f->response.body.data(), f->response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(f->response.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, f->response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : f->response.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  if (const std::string* type = f->response.header("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response, type->c_str());
  }
  // This call takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(f->request, response);
  g_object_unref(response);
  g_object_unref(f->request);
  return G_SOURCE_REMOVE;
}

// The one answer a request gets. Should its task end without answering (dropped at shutdown, or
// ended by an exception), the page still gets a 500 instead of a fetch that never ends.
class Responder {
 public:
  Responder(WebKitURISchemeRequest* request, uint64_t id) : request_(request), id_(id) {
    // WebKit lends the request for the length of the callback, but the answer comes later from a
    // task; this reference keeps it alive until then.
    g_object_ref(request);
  }
  // Leaves the source empty, so that its destructor sends nothing when the responder moves into
  // the coroutine.
  Responder(Responder&& o) noexcept : request_(std::exchange(o.request_, nullptr)), id_(o.id_) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  Responder& operator=(Responder&&) = delete;
  ~Responder() {
    if (!request_) return;
    auto r = protocol::util::plain(500, "text/plain", "the request ended without an answer");
    protocol::set_header(r.headers, "X-Request-Id", std::to_string(id_));
    send(std::move(r));
  }
  void send(SchemeResponse response) {
    // Emptying the pointer first makes a second send(), and the destructor after a send(), do
    // nothing. WebKit requests are finished once.
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    if (!request) return;
    // The null context means the default main context. From another thread the call is queued
    // there; on the thread that owns the context it runs at once.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, finish_on_main,
                               new Finish{request, std::move(response)}, nullptr);
  }

 private:
  WebKitURISchemeRequest* request_;
  uint64_t id_;
};

base::Task<void> request_task(std::shared_ptr<const Bound> bound, Responder responder, SchemeRequest req,
                              uint64_t id) {
  // The coroutine's own `bound` keeps the registration alive for the reference passed here. If
  // this throws, the responder's destructor still answers.
  responder.send(co_await run_custom_protocol(bound->reg, std::move(req), id));
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& bound = *static_cast<std::shared_ptr<const Bound>*>(data);
  // Taken before the task is spawned, so the numbers follow the order of arrival and not the order
  // in which tasks run.
  const uint64_t id = next_request_id();
  // Named first: g++ 12 mishandles temporaries passed by value into a coroutine.
  SchemeRequest req = from_webkit(request, bound->reg);
  Responder responder(request, id);
  base::spawn(bound->executor, request_task(bound, std::move(responder), std::move(req), id));
}
}  // namespace

// fetch_add returns the value before the addition, so concurrent callers get different numbers.
uint64_t next_request_id() { return ID_CTR.fetch_add(1); }

base::Task<SchemeResponse> run_custom_protocol(const Registration& reg, SchemeRequest request, uint64_t id) {
  BASE_DEBUG(TARGET, reg.label + " proto request", base::log::f("proto", reg.label), base::log::f("id", id),
             base::log::f("method", request.method), base::log::f("uri", request.uri));
  // Checked again here although from_webkit did so for the body, since this decision guards the
  // handler itself.
  const bool ok = served(reg.cors, request);
  SchemeResponse response;
  if (!ok) {
    const std::string* origin = request.header("Origin");
    BASE_WARN(TARGET, "request from an untrusted page refused", base::log::f("proto", reg.label),
              base::log::f("id", id), base::log::f("origin", origin ? *origin : std::string("-")),
              base::log::f("page", request.page_url.value_or("-")), base::log::f("uri", request.uri));
    response = protocol::util::plain(403, "text/plain", "page is not trusted");
  } else if (reg.cors == Cors::OwnPages && request.method == "OPTIONS" &&
             request.header("Access-Control-Request-Method")) {
    // A cross-origin preflight from our own page: the handler only ever sees the real request.
    response.status = 204;
    response.headers.emplace_back("access-control-allow-methods", "POST");
    response.headers.emplace_back("access-control-allow-headers", "Content-Type");
  } else {
    const bool json = prefers_json(request);
    protocol::SchemeResult result = base::err(protocol::SchemeError{"the request's handler failed"});
    try {
      // The request is passed as a copy because its Origin is read again below, when the answer is
      // stamped. An exception not derived from std::exception ends the task, and the Responder
      // then answers.
      result = co_await reg.handler(request, reg.window, reg.ctx);
    } catch (const std::exception& e) {
      result = base::err(protocol::SchemeError{e.what()});
    }
    if (result) {
      response = std::move(*result);
    } else {
      BASE_ERROR(TARGET, "Custom protocol failed", base::log::f("proto", reg.label), base::log::f("id", id),
                 base::log::f("err", result.error().display()));
      response = failure_response(json, result.error().display());
    }
  }
  // Stamped after the handler has run, so these values replace any that it set under the same
  // names.
  protocol::set_header(response.headers, "X-Request-Id", std::to_string(id));
  if (ok) {
    protocol::set_header(response.headers, "access-control-allow-origin", allowed_origin(reg.cors, request));
  } else {
    protocol::remove_header(response.headers, "access-control-allow-origin");
  }
  BASE_DEBUG(TARGET, "Custom proto response", base::log::f("proto", reg.label), base::log::f("id", id),
             base::log::f("status", status_text(response.status)));
  co_return response;
}

void wrap_custom_protocol(WebKitWebContext* context, const char* scheme, Registration reg,
                          base::Executor executor) {
  // WebKit stores one raw pointer as user data, so the shared pointer itself lives on the heap.
  // The callback below deletes it when the registration goes; running tasks have their own copies.
  auto* bound =
      new std::shared_ptr<const Bound>(std::make_shared<const Bound>(Bound{std::move(reg), executor}));
  webkit_web_context_register_uri_scheme(context, scheme, on_request, bound, [](gpointer p) {
    delete static_cast<std::shared_ptr<const Bound>*>(p);
  });
}

}  // namespace yeb_desktop::protocol::utils
