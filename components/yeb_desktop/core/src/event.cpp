/*
 * Produces the debug text of window and application events, and holds two small rules: the display
 * text of an emitted event name, and which window events are accepted while disabled. Composite
 * types visit their variant and hand each field to the formatter, so an application event prints
 * its window event nested inside it. Types tagged with a kind, such as DialogButtons, print their
 * extra data only for the kinds that carry it. The functions leave the values they print unchanged
 * and share no state beyond the formatter passed in.
 */
#include "yeb_desktop/core/event.h"

namespace yeb_desktop::core {

namespace webview {

void debug_fmt(base::Formatter& f, CaretOrigin o) {
  f.write(o == CaretOrigin::TopLeft ? "TopLeft" : "BottomLeft");
}

namespace {
// The alternative's name goes around the value because the same numbers mean different places in
// physical and logical units.
void position_debug(base::Formatter& f, const Position& p) {
  if (auto* ph = std::get_if<PhysicalPosition>(&p)) {
    f.debug_tuple("Physical").field(*ph).finish();
  } else {
    // std::get throws on a mismatch, so this branch relies on Position having only these two
    // alternatives.
    f.debug_tuple("Logical").field(std::get<LogicalPosition>(p)).finish();
  }
}
void size_debug(base::Formatter& f, const Size& s) {
  if (auto* ph = std::get_if<PhysicalSize>(&s)) {
    f.debug_tuple("Physical").field(*ph).finish();
  } else {
    // Relies on two alternatives in the same way as position_debug.
    f.debug_tuple("Logical").field(std::get<LogicalSize>(s)).finish();
  }
}
}  // namespace

void WindowPosition::debug_fmt(base::Formatter& f) const {
  if (auto* a = std::get_if<Absolute>(&rule)) {
    // field_with hands over a nested formatter, so position_debug writes its text in place inside
    // the tuple.
    f.debug_tuple("Absolute")
        .field_with([&](base::Formatter& g) { position_debug(g, a->position); })
        .finish();
  } else if (std::holds_alternative<Centered>(rule)) {
    f.write("Centered");
  } else {
    // Taken for whatever is left. A new placement rule needs its own branch above, or std::get
    // throws here.
    const auto& c = std::get<RelativeToCaret>(rule);
    f.debug_struct("RelativeToCaret")
        .field_with("caret_position", [&](base::Formatter& g) { position_debug(g, c.caret_position); })
        .field_with("caret_size", [&](base::Formatter& g) { size_debug(g, c.caret_size); })
        .field("origin", c.origin)
        .finish();
  }
}

}  // namespace webview

namespace event {

// Two names share one text, so Notification and ProtoMessageReceived cannot be told apart by it.
// Code that must distinguish them has to compare the enumerator, as accepted_when_disabled does.
std::string_view display_text(EmitEventName n) {
  switch (n) {
    case EmitEventName::Notification:
    case EmitEventName::ProtoMessageReceived:
      return "YebProtoMessageReceived";
    case EmitEventName::GlobalErrorOccurred:
      return "YebGlobalErrorOccurred";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler can warn when a new name is left out.
  return "";
}

// Keeps all names distinct, unlike display_text, so debug output shows which one was really used.
void debug_fmt(base::Formatter& f, EmitEventName n) {
  switch (n) {
    case EmitEventName::Notification:
      f.write("Notification");
      return;
    case EmitEventName::ProtoMessageReceived:
      f.write("ProtoMessageReceived");
      return;
    case EmitEventName::GlobalErrorOccurred:
      f.write("GlobalErrorOccurred");
      return;
  }
}

void debug_fmt(base::Formatter& f, Theme t) {
  // Auto is the fallback for every value other than Dark and Light.
  f.write(t == Theme::Dark ? "Dark" : t == Theme::Light ? "Light" : "Auto");
}

void WindowGeometryResult::debug_fmt(base::Formatter& f) const {
  f.debug_struct("WindowGeometryResult").field("is_above", is_above).field("is_clipped", is_clipped).finish();
}

namespace {
template <class Opt>
void sender_debug(base::Formatter& f, const Opt& tx, std::string_view name) {
  // Only the presence of a sender is shown, as in "Some(Sender)" or "None", so the sender type
  // needs no debug text of its own.
  if (tx) {
    f.write("Some(");
    f.write(name);
    f.write(")");
  } else {
    f.write("None");
  }
}
}  // namespace

// SetEnabled has to pass, or no event could enable a disabled window again. Only the outer
// alternative is looked at: a Batch gives false even when it holds a SetEnabled.
bool WindowEvent::accepted_when_disabled() const {
  using namespace window_event;
  if (std::holds_alternative<SetEnabled>(v) || std::holds_alternative<Hide>(v) ||
      std::holds_alternative<Api>(v)) {
    return true;
  }
  if (auto* e = std::get_if<Emit>(&v)) return e->event_name != EmitEventName::Notification;
  return false;
}

void WindowEvent::debug_fmt(base::Formatter& f) const {
  using namespace window_event;
  // The branches are chosen at compile time for each alternative, which lets each one use fields
  // that only its own type has.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SetEnabled>) {
          f.debug_tuple("SetEnabled").field(e.enabled).finish();
        } else if constexpr (std::is_same_v<T, SetTheme>) {
          f.debug_tuple("SetTheme").field(e.theme).finish();
        } else if constexpr (std::is_same_v<T, UpdateWindowGeometry>) {
          f.debug_struct("UpdateWindowGeometry")
              .field("position", e.position)
              .field("size", e.size)
              .field("anchor", e.anchor)
              .field("dry_run", e.dry_run)
              .field_with("tx", [&](base::Formatter& g) { sender_debug(g, e.tx, "UnboundedSender"); })
              .finish();
        } else if constexpr (std::is_same_v<T, Hide>) {
          f.write("Hide");
        } else if constexpr (std::is_same_v<T, Show>) {
          f.write("Show");
        } else if constexpr (std::is_same_v<T, Emit>) {
          // The builder is kept in a variable because page_load is added only when set; without it
          // the field is left out instead of printed as None. finish closes the text and must come
          // last.
          auto d = f.debug_struct("Emit");
          d.field("event_name", e.event_name).field("payload", e.payload);
          if (e.page_load) d.field("page_load", *e.page_load);
          d.finish();
        } else if constexpr (std::is_same_v<T, NavigateRelative>) {
          f.debug_struct("NavigateRelative").field("path", e.path).finish();
        } else if constexpr (std::is_same_v<T, NavigateAbsolute>) {
          f.debug_struct("NavigateAbsolute").field("url", e.url).finish();
        } else if constexpr (std::is_same_v<T, NavigateForward>) {
          f.write("NavigateForward");
        } else if constexpr (std::is_same_v<T, NavigateBack>) {
          f.write("NavigateBack");
        } else if constexpr (std::is_same_v<T, window_event::Event>) {
          // The test for this type is qualified because this namespace has an Event of its own, so
          // the plain name would not pick the window event.
          f.debug_struct("Event").field("event_name", e.event_name).field("payload", e.payload).finish();
        } else if constexpr (std::is_same_v<T, Reload>) {
          f.write("Reload");
        } else if constexpr (std::is_same_v<T, Api>) {
          f.debug_struct("Api").field("payload", e.payload).finish();
        } else if constexpr (std::is_same_v<T, Devtools>) {
          f.write("Devtools");
        } else if constexpr (std::is_same_v<T, DebugMode>) {
          f.debug_tuple("DebugMode").field(e.on).finish();
        } else if constexpr (std::is_same_v<T, Drag>) {
          f.write("Drag");
        } else {
          // Takes whatever no branch above has matched. An alternative added without its own
          // branch either prints as Batch, if it has an events field, or fails to compile.
          f.debug_tuple("Batch").field(e.events).finish();
        }
      },
      v);
}

void ControlFlow::debug_fmt(base::Formatter& f) const {
  // exit_code is left out for Wait, where it has no part in the meaning; code 3 prints as
  // "ExitWithCode(3)".
  if (kind == Kind::Wait) {
    f.write("Wait");
  } else {
    f.debug_tuple("ExitWithCode").field(exit_code).finish();
  }
}

// labels is printed for the three custom kinds only; for the fixed sets it is ignored even when
// filled.
void DialogButtons::debug_fmt(base::Formatter& f) const {
  switch (kind) {
    case Kind::Ok:
      f.write("Ok");
      return;
    case Kind::OkCancel:
      f.write("OkCancel");
      return;
    case Kind::YesNo:
      f.write("YesNo");
      return;
    case Kind::YesNoCancel:
      f.write("YesNoCancel");
      return;
    case Kind::OkCustom:
      f.debug_tuple("OkCustom").field(labels).finish();
      return;
    case Kind::OkCancelCustom:
      f.debug_tuple("OkCancelCustom").field(labels).finish();
      return;
    case Kind::YesNoCancelCustom:
      f.debug_tuple("YesNoCancelCustom").field(labels).finish();
      return;
  }
}

void DialogResult::debug_fmt(base::Formatter& f) const {
  switch (kind) {
    case Kind::Yes:
      f.write("Yes");
      return;
    case Kind::No:
      f.write("No");
      return;
    case Kind::Ok:
      f.write("Ok");
      return;
    case Kind::Cancel:
      f.write("Cancel");
      return;
    case Kind::Custom:
      // The one kind whose answer is not clear from its name, so the label is printed with it.
      f.debug_tuple("Custom").field(label).finish();
      return;
  }
}

void ShowMessageNotification::debug_fmt(base::Formatter& f) const {
  // The sender goes through sender_debug, so the output tells whether a reply is expected but
  // nothing about the channel.
  f.debug_struct("ShowMessageNotification")
      .field("title", title)
      .field("body", body)
      .field("parent", parent)
      .field("buttons", buttons)
      .field_with("buttons_result", [&](base::Formatter& g) { sender_debug(g, buttons_result, "Sender"); })
      .finish();
}

void Event::debug_fmt(base::Formatter& f) const {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event_kind::WindowEvent>) {
          // This is the envelope that adds a window id; its window_event field is the inner event.
          // The event_kind qualifier keeps it apart from the WindowEvent class of this namespace.
          f.debug_struct("WindowEvent")
              .field("window_id", e.window_id)
              .field("window_event", e.window_event)
              .finish();
        } else if constexpr (std::is_same_v<T, event_kind::WindowEventAll>) {
          f.debug_struct("WindowEventAll").field("window_event", e.window_event).finish();
        } else if constexpr (std::is_same_v<T, PlatformBoundEvent>) {
          f.debug_tuple("PlatformBoundEvent").field(e).finish();
        } else if constexpr (std::is_same_v<T, ControlFlow>) {
          // The alternative is itself the payload, so the whole value is passed on and the text
          // nests, as in "ControlFlow(Wait)".
          f.debug_tuple("ControlFlow").field(e).finish();
        } else if constexpr (std::is_same_v<T, event_kind::SetTrayVisible>) {
          f.debug_tuple("SetTrayVisible").field(e.visible).finish();
        } else if constexpr (std::is_same_v<T, event_kind::ReloadCredentials>) {
          f.write("ReloadCredentials");
        } else if constexpr (std::is_same_v<T, event_kind::ReloadAccessibility>) {
          f.write("ReloadAccessibility");
        } else if constexpr (std::is_same_v<T, event_kind::ReloadTray>) {
          f.debug_struct("ReloadTray").field("is_logged_in", e.is_logged_in).finish();
        } else {
          // Also a catch-all: a new alternative that can be printed would appear under this name
          // unless it gets a branch above.
          f.debug_tuple("ShowMessageNotification").field(e).finish();
        }
      },
      v);
}

}  // namespace event
}  // namespace yeb_desktop::core
