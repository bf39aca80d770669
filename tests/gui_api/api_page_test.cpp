// A page of our own origin drives the page interface over the api scheme, through the real
// dispatcher, with the injected constants script in place.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop/handlers/webview/router.h"
#include "yeb_desktop/protocol/schemes.h"
#include "yeb_desktop_api/init_script.h"
#include "yeb_desktop_api_testing/uniform_handler.h"
#include "yeb_settings/settings.h"

namespace {

using namespace yeb_desktop;

// Each probe reports "<name>: <status> <reply>", the reply as "id=<id> <field>[=<text>]".
constexpr const char* PAGE = R"(<!doctype html><html><body><script>
function varint(n) { const o = []; while (n > 127) { o.push((n & 127) | 128); n = Math.floor(n / 128); } o.push(n); return o; }
function len(field, bytes) { return varint(field * 8 + 2).concat(varint(bytes.length), bytes); }
function str(field, s) { return len(field, Array.from(new TextEncoder().encode(s))); }
function req(id, field, sub) { return new Uint8Array((id === null ? [] : [0x08].concat(varint(id))).concat(len(field, sub))); }
function readVarint(b, p) { let n = 0, m = 1, x; do { x = b[p.i++]; n += (x & 127) * m; m *= 128; } while (x & 128); return n; }
// The reply's id and its one submessage; text for an error, and for a message whose first field is text.
function show(b) {
  const p = {i: 0}; let id = '-', out = '';
  while (p.i < b.length) {
    const tag = readVarint(b, p), f = Math.floor(tag / 8), w = tag & 7;
    if (w === 0) { const v = readVarint(b, p); if (f === 1) id = v; else out += ' ' + f + '=' + v; }
    else if (w === 2) {
      const l = readVarint(b, p), inner = b.slice(p.i, p.i + l); p.i += l;
      let t = '';
      if (f === 2) t = new TextDecoder().decode(inner);
      else if (inner.length > 2 && (inner[0] & 7) === 2) { const q = {i: 1}; const n = readVarint(inner, q); t = new TextDecoder().decode(inner.slice(q.i, q.i + n)); }
      out += ' ' + f + (t ? '=' + t : '');
    } else { out += ' ?'; break; }
  }
  return 'id=' + id + out;
}
async function probe(name, init) {
  try {
    const r = await fetch('api://localhost/', init);
    const body = new Uint8Array(await r.arrayBuffer());
    return name + ': ' + r.status + ' ' + (r.status === 200 ? show(body) : new TextDecoder().decode(body));
  } catch (e) { return name + ': blocked'; }
}
(async () => {
  const type = {'Content-Type': 'application/yeb-api'};
  const post = (body) => ({method: 'POST', headers: type, body: body});
  const file = decodeURIComponent(location.hash.slice(1));
  const c = window.yeb && window.yeb.constants ? Object.keys(window.yeb.constants) : [];
  const sorted = c.slice().sort();
  const out = [
    'constants: ' + c.length + ' ' + (c.join() === sorted.join() ? 'sorted' : 'unsorted'),
    await probe('ping', post(req(0, 144, []))),
    await probe('get', {method: 'GET'}),
    await probe('type', {method: 'POST', headers: {'Content-Type': 'text/plain'}, body: 'x'}),
    await probe('no-id', post(req(null, 144, []))),
    await probe('bare', post(new Uint8Array([0x08, 0x05]))),
    await probe('write', post(req(2, 105, len(1, str(1, file)).concat(str(2, 'from the page'))))),
    await probe('read', post(req(3, 104, len(1, str(1, file))))),
    await probe('settings', post(req(4, 108, str(1, 'page.test')))),
    await probe('history', post(req(5, 140, str(1, 'SELECT count(*) AS n FROM history')))),
    await probe('refused', post(req(6, 140, str(1, 'DELETE FROM history')))),
    await probe('state', post(req(7, 128, str(1, 'no.such.key')))),
  ];
  window.webkit.messageHandlers.probe.postMessage(out.join('\n'));
})();
</script></body></html>)";

// Filled by the script message handler and read once the loop has ended. An empty report means
// that the page never posted.
struct State {
  GMainLoop* loop = nullptr;
  std::string report;
};

// The page sends a single message with all its lines, so the first one is complete and the loop
// can end.
void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* st = static_cast<State*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  st->report = text;
  g_free(text);
  g_main_loop_quit(st->loop);
}

// Leaves report empty, which the line count then turns into a failure.
gboolean give_up(gpointer data) {
  g_main_loop_quit(static_cast<State*>(data)->loop);
  return G_SOURCE_REMOVE;
}

// Skips without a display and prepares GTK and the runtime. A skip in SetUp also keeps the test
// body from running, so rt_ is never used while null.
class ApiPage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
    if (getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    // Clears both from the process, so that values inherited from a developer's shell do not reach
    // the code under test.
    unsetenv("DASHBOARD_URL");
    unsetenv("AUTOCOMPLETE_URL");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    rt_ = base::Runtime::build().value();
  }
  std::shared_ptr<base::Runtime> rt_;
};

// The page encodes its requests by hand: a field's key is its number times 8 plus 2 for a byte
// string, written as a varint. For ping, id 0 becomes 08 00, and the empty field 144 has key 1154,
// which gives 82 09, then length 00. The requests run one after another, because read depends on
// the file that write made, and the lines come back joined in one script message.
TEST_F(ApiPage, SchemeRoadThroughTheDispatcher) {
  torvo_test_harness::TempDir dir("api-page");
  const auto file = dir.path() / "page.txt";
  // Stored before the page loads, for the settings probe to read back.
  ASSERT_TRUE(yeb_settings::settings::set_value("page.test", "hi"));
  const auto resources = dir.path() / "resources";
  std::filesystem::create_directories(resources / "dashboard");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // scheme handler reads it.
  std::ofstream(resources / "dashboard" / "index.html") << PAGE;

  State st;
  st.loop = g_main_loop_new(nullptr, FALSE);
  WebKitWebContext* context = webkit_web_context_new();
  // The fallback handler answers "not here". None of the expected lines contains that text, so a
  // request that reached it by mistake would show up in the comparison.
  auto dispatcher = handlers::webview::api_dispatcher(
      std::make_shared<yeb_desktop_api::testing::RefusingHandler>("not here"),
      [](const core::webview::RequestSource&) { return yeb_desktop_api::RequestContext{}; });
  // Has to happen before the first load, since the page and its api requests both depend on these
  // schemes. The handlers are given the runtime's executor for their work.
  protocol::register_window_schemes(context, core::webview::dashboard_id(),
                                    {rt_->executor(), yeb_os_shim::Context::new_(), dispatcher, resources});
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, ahead of the page's own script, which reads window.yeb.constants
  // at once and would otherwise report none.
  WebKitUserScript* script = webkit_user_script_new(
      yeb_desktop_api::init_script::javascript_init(true, {6, 1, 0}).c_str(),
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference to the script.
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), &st);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // The page needs the temporary file's path, which differs per run, so it travels in the
  // fragment. Escaping also turns slashes into %2F, and the page undoes it with
  // decodeURIComponent.
  char* escaped = g_uri_escape_string(file.c_str(), nullptr, TRUE);
  webkit_web_view_load_uri(view, (std::string("ycliresource://localhost/#") + escaped).c_str());
  g_free(escaped);
  // Two minutes for all the probes together, not for each one.
  const guint deadline = g_timeout_add_seconds(120, give_up, &st);
  g_main_loop_run(st.loop);
  g_source_remove(deadline);
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  g_main_loop_unref(st.loop);

  std::vector<std::string> lines;
  // Splits at newlines and keeps a last line that has none, since a find without a match is cut
  // down to the size. For "a\nb" at goes 0, 2, 4 and two lines result. An empty report gives one
  // empty line.
  for (size_t at = 0; at <= st.report.size();) {
    size_t nl = std::min(st.report.find('\n', at), st.report.size());
    lines.push_back(st.report.substr(at, nl - at));
    at = nl + 1;
  }
  // One line for the constants and eleven probes. It must be an ASSERT because lines[10] is read
  // next.
  ASSERT_EQ(lines.size(), 12u) << st.report;
  // The refusal's own text is the store's; the page sees it after the fixed prefix.
  EXPECT_TRUE(lines[10].starts_with("refused: 200 id=6 2=Failed querying history: ")) << lines[10];
  // The variable text has been checked by its prefix, so a fixed word takes its place and the
  // whole list can be compared exactly.
  lines[10] = "refused";
  // Faults in the HTTP request itself, or a missing id, give an error status and plain text. Once
  // an id is read, failures come as status 200 with the text in field 2. The bare probe sends 08
  // 05: key 8 is field 1 as a number, so the id is 5, and nothing follows it. A field is shown as
  // a number alone when it carries no text, as 119 is for ping. The history count is 0 because
  // nothing has been added.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "constants: 23 sorted",
                       "ping: 200 id=0 119",
                       "get: 405 Unsupported method: GET",
                       "type: 415 Unsupported content type: \"text/plain\"",
                       "no-id: 500 no message id",
                       "bare: 200 id=5 2=Missing submessage",
                       "write: 200 id=2 3=1",
                       "read: 200 id=3 102=from the page",
                       "settings: 200 id=4 104=\"hi\"",
                       "history: 200 id=5 115=[{\"n\":0}]",
                       "refused",
                       "state: 200 id=7 2=No value for key 'no.such.key'",
                   }));
}

}  // namespace
