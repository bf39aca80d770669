/*
 * Prints a Protobuf message as structured debug text by walking its descriptor through reflection,
 * with no code per message type. message_text() lists the plain fields and then the oneofs;
 * field_value() picks the map, list, optional or plain form; scalar() prints one value and calls
 * message_text() again for nested messages. Values pass through scalar(), which replaces those
 * named by redacted() before reading them. Names of messages, oneof members and enum values are
 * put into camel case on the way.
 */
#include "yeb_proto/text_form.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/reflection.h>

#include <string_view>

#include "base/secret.h"
#include "yeb_proto/messages.h"
#include "yeb_proto/wire.h"

namespace yeb_proto {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

namespace {

// SCREAMING_SNAKE form of an enumeration's name, the prefix its values carry.
std::string value_prefix(std::string_view enum_name) {
  std::string camel = upper_camel(enum_name);
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    char c = camel[i];
    // An underscore goes before each capital except the first: NotificationType becomes
    // NOTIFICATION_TYPE_, with the final underscore added after the loop.
    if (i > 0 && std::isupper(static_cast<unsigned char>(c))) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  out += '_';
  return out;
}

// Compares addresses, which works because a generated message type has a single descriptor.
bool is_empty_type(const Descriptor* d) { return d == yeb_common::Empty::descriptor(); }

// Values whose text would leak a secret or a user's environment into the log.
bool redacted(const FieldDescriptor* fd) {
  const Descriptor* owner = fd->containing_type();
  if (owner == remote::Hostbound::Handshake::descriptor()) return fd->name() == "secret";
  if (owner == yeb_common::EnvironmentVariable::descriptor()) return fd->name() == "value";
  if (owner == local::ReportWindowCommand::descriptor()) return fd->name() == "yeb_env_var";
  // The entries of InitHook's environment map.
  if (owner->options().map_entry() && owner->containing_type() == local::InitHook::descriptor()) {
    return fd->name() == "value";
  }
  return false;
}

// Declared early because scalar() and message_text() call each other.
void message_text(base::Formatter& f, const Message& msg);

// An index of 0 or more selects an element of a repeated field; a negative one reads a singular
// field. Reflection has separate getters for the two, and using the wrong kind is a fatal error.
void scalar(base::Formatter& f, const Message& msg, const FieldDescriptor* fd, int index) {
  const Reflection* r = msg.GetReflection();
  // Comes before any getter, so a hidden value is not even read. Lists still show their length,
  // and optional fields whether they are set.
  if (redacted(fd)) {
    f.write(base::REDACTED);
    return;
  }
  bool rep = index >= 0;
  switch (fd->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      f.debug(rep ? r->GetRepeatedInt32(msg, fd, index) : r->GetInt32(msg, fd));
      return;
    case FieldDescriptor::CPPTYPE_INT64:
      f.debug(rep ? r->GetRepeatedInt64(msg, fd, index) : r->GetInt64(msg, fd));
      return;
    case FieldDescriptor::CPPTYPE_UINT32:
      f.debug(rep ? r->GetRepeatedUInt32(msg, fd, index) : r->GetUInt32(msg, fd));
      return;
    case FieldDescriptor::CPPTYPE_UINT64:
      f.debug(rep ? r->GetRepeatedUInt64(msg, fd, index) : r->GetUInt64(msg, fd));
      return;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      f.debug(rep ? r->GetRepeatedDouble(msg, fd, index) : r->GetDouble(msg, fd));
      return;
    case FieldDescriptor::CPPTYPE_FLOAT:
      f.debug(rep ? r->GetRepeatedFloat(msg, fd, index) : r->GetFloat(msg, fd));
      return;
    case FieldDescriptor::CPPTYPE_BOOL:
      f.debug(rep ? r->GetRepeatedBool(msg, fd, index) : r->GetBool(msg, fd));
      return;
    case FieldDescriptor::CPPTYPE_ENUM:
      // Read as a number, so a value unknown to this build can still be printed.
      f.write(enum_value_text(*fd->enum_type(),
                              rep ? r->GetRepeatedEnumValue(msg, fd, index) : r->GetEnumValue(msg, fd)));
      return;
    case FieldDescriptor::CPPTYPE_STRING: {
      // Reflection may return a reference into the message or fill this string instead, so it must
      // live as long as s.
      std::string scratch;
      const std::string& s = rep ? r->GetRepeatedStringReference(msg, fd, index, &scratch)
                                 : r->GetStringReference(msg, fd, &scratch);
      // Bytes fields share the C++ type of strings but need not hold text, so they print as a list
      // of numbers.
      if (fd->type() == FieldDescriptor::TYPE_BYTES) {
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
        f.debug_list().entries(bytes).finish();
      } else {
        f.debug_str(s);
      }
      return;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      message_text(f, rep ? r->GetRepeatedMessage(msg, fd, index) : r->GetMessage(msg, fd));
      return;
  }
}

void field_value(base::Formatter& f, const Message& msg, const FieldDescriptor* fd) {
  const Reflection* r = msg.GetReflection();
  // Tested before is_repeated(), which is also true for maps; the other way round they would print
  // as lists of entries.
  if (fd->is_map()) {
    auto m = f.debug_map();
    const FieldDescriptor* key = fd->message_type()->map_key();
    const FieldDescriptor* value = fd->message_type()->map_value();
    for (int i = 0; i < r->FieldSize(msg, fd); ++i) {
      const Message& entry = r->GetRepeatedMessage(msg, fd, i);
      // Within an entry the key and the value are singular fields, hence the index -1.
      m.entry_with([&](base::Formatter& g) { scalar(g, entry, key, -1); },
                   [&](base::Formatter& g) { scalar(g, entry, value, -1); });
    }
    m.finish();
  } else if (fd->is_repeated()) {
    auto l = f.debug_list();
    for (int i = 0; i < r->FieldSize(msg, fd); ++i) {
      l.entry_with([&](base::Formatter& g) { scalar(g, msg, fd, i); });
    }
    // Fields that track presence print as Some(value) or None. Those that do not fall to the last
    // branch and print their value even when it is the default.
    l.finish();
  } else if (fd->has_presence()) {
    if (r->HasField(msg, fd)) {
      f.debug_tuple("Some").field_with([&](base::Formatter& g) { scalar(g, msg, fd, -1); }).finish();
    } else {
      f.write("None");
    }
  } else {
    scalar(f, msg, fd, -1);
  }
}

void message_text(base::Formatter& f, const Message& msg) {
  const Descriptor* d = msg.GetDescriptor();
  // The same spelling as decode errors use: OpenedSSHConnectionHook prints as OpenedSshConnectionHook.
  std::string name = upper_camel(d->name());
  // A message without fields prints as its bare name, without an empty body.
  if (d->field_count() == 0) {
    f.write(name);
    return;
  }
  auto s = f.debug_struct(name);
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* fd = d->field(i);
    // Members of a real oneof are printed once, under the oneof's name, in the loop below. A
    // proto3 optional field belongs to a synthetic oneof, so it stays here and prints as Some or
    // None.
    if (fd->real_containing_oneof()) continue;
    s.field_with(fd->name(), [&](base::Formatter& g) { field_value(g, msg, fd); });
  }
  const Reflection* r = msg.GetReflection();
  // Descriptors place real oneofs before synthetic ones, so the indexes below this count reach
  // exactly the real ones.
  for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
    const auto* oneof = d->oneof_decl(i);
    s.field_with(oneof->name(), [&](base::Formatter& g) {
      const FieldDescriptor* member = r->GetOneofFieldDescriptor(msg, oneof);
      if (!member) {
        g.write("None");
        return;
      }
      g.debug_tuple("Some")
          .field_with([&](base::Formatter& h) {
            std::string member_name = upper_camel(member->name());
            // An Empty member has nothing to show but its name, giving Some(Name) where others
            // give Some(Name(value)).
            if (member->message_type() && is_empty_type(member->message_type())) {
              h.write(member_name);
              return;
            }
            h.debug_tuple(member_name)
                .field_with([&](base::Formatter& k) { scalar(k, msg, member, -1); })
                .finish();
          })
          .finish();
    });
  }
  s.finish();
}

}  // namespace

std::string enum_value_text(const EnumDescriptor& e, int number) {
  const auto* v = e.FindValueByNumber(number);
  // A number that the enumeration does not define prints as plain digits.
  if (!v) return std::to_string(number);
  std::string prefix = value_prefix(e.name());
  std::string_view name = v->name();
  // Strictly longer, so a name equal to its prefix is not cut down to nothing. For an enumeration
  // Color, COLOR_RED loses COLOR_ and RED goes on to upper_camel().
  if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix)
    name.remove_prefix(prefix.size());
  return upper_camel(name);
}

// Unlike enum_value_text(), an undefined number gives no name at all, so the caller can tell it
// apart from a known value.
std::optional<std::string> notification_type_display_name(int number) {
  const auto* e = google::protobuf::GetEnumDescriptor<yeb::NotificationType>();
  if (!e->FindValueByNumber(number)) return std::nullopt;
  return enum_value_text(*e, number);
}

void text_form(base::Formatter& f, const Message& msg) {
  if (is_empty_type(msg.GetDescriptor())) {
    f.write("Empty");
    return;
  }
  message_text(f, msg);
}

std::string text_form(const Message& msg, bool multi_line) {
  std::string out;
  // The formatter writes straight into out, so out is declared first and outlives it.
  base::Formatter f(out, multi_line);
  text_form(f, msg);
  return out;
}

}  // namespace yeb_proto
