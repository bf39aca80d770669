/*
 * Pins down the text that events are turned into: debug forms for logs, the names pages listen
 * for, and the JavaScript that is run in a page. One table also fixes which window events a
 * disabled window still accepts. The script tests build on one string literal writer, which the
 * last test compares with the nlohmann JSON writer.
 */
#include "yeb_desktop/core/event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "yeb_desktop/window_manager/webview/script.h"

namespace {

using namespace yeb_desktop::core::event;
using yeb_desktop::core::webview::dashboard_id;
namespace we = window_event;

TEST(Event, DebugForms) {
  EXPECT_EQ(base::debug(dashboard_id()), "WindowId(\"dashboard\")");
  EXPECT_EQ(base::display(dashboard_id()), "dashboard");
  EXPECT_EQ(base::debug(Event::window(dashboard_id(), we::Show{})),
            "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Show }");
  EXPECT_EQ(base::debug(Event::all(we::SetTheme{Theme::Dark})),
            "WindowEventAll { window_event: SetTheme(Some(Dark)) }");
  EXPECT_EQ(base::debug(WindowEvent(we::Emit{EmitEventName::Notification, "a\"b"})),
            "Emit { event_name: Notification, payload: \"a\\\"b\" }");
  EXPECT_EQ(base::debug(WindowEvent(we::Batch{{we::Hide{}, we::Batch{{we::SetEnabled{true}}}}})),
            "Batch([Hide, Batch([SetEnabled(true)])])");
  // The channel exists only to fill the tx field; the debug form prints the kind of sender and
  // nothing about its state.
  auto [tx, rx] = base::mpsc::unbounded_channel<WindowGeometryResult>();
  // Absent optionals print as None and present ones are wrapped in Some, and whole numbers held as
  // floating point keep a decimal, so width 1 prints as 1.0.
  EXPECT_EQ(
      base::debug(WindowEvent(
          we::UpdateWindowGeometry{{}, yeb_desktop::core::webview::LogicalSize{1, 2}, {}, true, tx})),
      "UpdateWindowGeometry { position: None, size: Some(LogicalSize { width: 1.0, height: 2.0 }), anchor: "
      "None, dry_run: true, tx: Some(UnboundedSender) }");
  EXPECT_EQ(base::debug(Event(ControlFlow::exit(0))), "ControlFlow(ExitWithCode(0))");
  EXPECT_EQ(base::debug(Event(event_kind::ReloadTray{false})), "ReloadTray { is_logged_in: false }");
  EXPECT_EQ(base::debug(EmitEventName::GlobalErrorOccurred), "GlobalErrorOccurred");
  // Two enum values share this display name, so a page cannot tell them apart by event name; only
  // the debug form does.
  EXPECT_EQ(base::display(EmitEventName::Notification), "YebProtoMessageReceived");
  EXPECT_EQ(base::display(EmitEventName::ProtoMessageReceived), "YebProtoMessageReceived");
  EXPECT_EQ(base::display(EmitEventName::GlobalErrorOccurred), "YebGlobalErrorOccurred");
}

// A batch is refused whatever it holds: SetEnabled alone is accepted, but a batch with just that
// event is not. For Emit the answer depends on the event name, and Notification is refused
// although its display name equals that of the accepted ProtoMessageReceived.
TEST(Event, DisabledWindowAcceptsOnlyItsFewEvents) {
  const std::pair<WindowEvent, bool> cases[] = {
      {we::SetEnabled{true}, true},
      {we::Hide{}, true},
      {we::Api{"x"}, true},
      {we::Emit{EmitEventName::ProtoMessageReceived, ""}, true},
      {we::Emit{EmitEventName::GlobalErrorOccurred, ""}, true},
      {we::Emit{EmitEventName::Notification, ""}, false},
      {we::Show{}, false},
      {we::Batch{{}}, false},
      {we::Batch{{we::SetEnabled{true}}}, false},
      {we::UpdateWindowGeometry{}, false},
      {we::Event{"e", {}}, false},
  };
  for (const auto& [e, ok] : cases) EXPECT_EQ(e.accepted_when_disabled(), ok) << base::debug(e);
}

TEST(Event, ScriptsQuoteTheirValues) {
  using namespace yeb_desktop::window_manager::webview;
  EXPECT_EQ(enabled_script(false), "window.yeb.enabled = false;");
  EXPECT_EQ(
      emit_script(EmitEventName::Notification, "q\"b\\s\nx"),
      "document.dispatchEvent(new CustomEvent('YebProtoMessageReceived', {'detail': \"q\\\"b\\\\s\\nx\"}));");
  // The value sits inside double quotes, so the single quote in it's needs no escape.
  EXPECT_EQ(navigate_absolute_script("http://localhost/it's"),
            "window.location.href = \"http://localhost/it's\";");
  // A page still at about:blank would only reload the blank page, so the script sends it to the
  // given address instead.
  EXPECT_EQ(reload_script("ycliresource://localhost"),
            "if (window.location.href === 'about:blank') {console.log('Reloading window to', "
            "\"ycliresource://localhost\");window.location.href = \"ycliresource://localhost\";} else "
            "{console.log('Reloading window');window.location.reload();}");
}

// Text that needs no escaping is written as it is; everything else as the JSON writer escapes it,
// invalid UTF-8 replaced.
TEST(Event, ScriptLiteralsMatchTheJsonWriterForEveryKindOfText) {
  using namespace yeb_desktop::window_manager::webview;
  // The text with a NUL inside is built with its length, 3 + 1 + 6 = 10, because a plain literal
  // would end at the NUL.
  const std::string cases[] = {
      "",
      "Cj8IBxI7CjkKDnNoaW0tY2hvc2VuLWlkEAUaHmdpdCBjb21taXQgLW0gImZpeCB0aGUgcGFyc2VyIg==",
      "plain text/with ~ and {braces} and 'single quotes'",
      "quote\" inside",
      "back\\slash",
      "line\nbreak\ttab\r\x01\x1f",
      std::string("nul\0inside", 10),
      "del\x7f",
      "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x98\x80",
      "invalid \xff\xfe utf-8 \xc3",
      "</script><script>alert(1)</script>",
      "\xe2\x80\xa8 line separator",
  };
  for (const auto& text : cases) {
    // The third argument leaves non-ASCII text unescaped, and the replace handler is needed
    // because the default one throws on invalid UTF-8.
    const std::string expected =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(json_string_literal(text), expected) << text;
    EXPECT_EQ(
        emit_script(EmitEventName::Notification, text),
        "document.dispatchEvent(new CustomEvent('YebProtoMessageReceived', {'detail': " + expected + "}));")
        << text;
  }
}

}  // namespace
