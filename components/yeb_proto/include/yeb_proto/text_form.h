#pragma once
// The one human-readable text form of messages, used in log lines and error texts (never parsed):
// `Name { field: value, oneof: Some(Member(value)) }`, every entry shown, optional values as
// Some(..)/None, enumeration values by name in upper camel case without their prefix. Secrets and
// environment variable values print as "** redacted **". The alternate Formatter mode gives the
// multi-line form.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <google/protobuf/message.h>

#include <optional>
#include <string>

#include "base/debug.h"

namespace yeb_proto {

void text_form(base::Formatter& f, const google::protobuf::Message& msg);
std::string text_form(const google::protobuf::Message& msg, bool multi_line = false);

// Wraps a message for log fields: base::log::dbg("message", yeb_proto::Text{msg}).
struct Text {
  const google::protobuf::Message& msg;
  void debug_fmt(base::Formatter& f) const { text_form(f, msg); }
  void display_fmt(base::Formatter& f) const { text_form(f, msg); }
};

// An enumeration value's text: `INSTALL_COMPONENT_DOTFILES` gives "Dotfiles"; a number the
// enumeration does not name gives the number.
std::string enum_value_text(const google::protobuf::EnumDescriptor& e, int number);

template <class E>
requires std::is_enum_v<E> std::string enum_text(E v) {
  return enum_value_text(*google::protobuf::GetEnumDescriptor<E>(), static_cast<int>(v));
}

// The display name of a listed yeb.NotificationType value ("NotifyOnSettingsChange"), or nothing.
std::optional<std::string> notification_type_display_name(int number);

}  // namespace yeb_proto
