/*
 * Turns parse, decode and encode errors into text and links them to their causes. display() gives
 * the message for people, debug_fmt() a structured form, and source() the next error down the
 * chain, or null. The Yeb errors hold a variant and mostly dispatch with std::visit, so an
 * alternative that no handler there accepts does not compile. Where an alternative shows just the
 * text of the error it wraps, source() steps past that error, so a printed chain does not repeat
 * it.
 */
#include "yeb_proto/error.h"

#include <string>

#include "base/hex.h"
#include "base/overload.h"

namespace yeb_proto {

std::string_view frame_part_name(FramePart p) {
  switch (p) {
    case FramePart::Header:
      return "Header";
    case FramePart::BodySize:
      return "BodySize";
    case FramePart::Body:
      return "Body";
  }
  // Reached just for a value outside the enumeration, since each named part returns above.
  return "Body";
}

void debug_fmt(base::Formatter& f, FramePart p) { f.write(frame_part_name(p)); }

// The stack is printed front to back, each entry as "message.field: ". With entries (A, x) and (B,
// y) and the description "bad", the text is "failed to decode Protobuf message: A.x: B.y: bad".
std::string ProtobufDecodeError::display() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : stack_) {
    out += message;
    out += '.';
    out += field;
    out += ": ";
  }
  out += description_;
  return out;
}

void ProtobufDecodeError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DecodeError").field("description", description_).field("stack", stack_).finish();
}

std::string JsonError::display() const {
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

std::string YebMessageParseError::display() const {
  // std::visit needs the same return type from every handler, hence the explicit std::string
  // around the one bare literal.
  return std::visit(
      base::Overload{
          [](const Incomplete& e) {
            return "incomplete message, missing " + std::string(frame_part_name(e.part));
          },
          [](const InvalidHeader& e) {
            return "invalid message header " + e.header + " (raw type " + e.raw_type + ")";
          },
          [](const InvalidMessageType&) { return std::string("invalid message type"); },
          [](const TryFromIntError& e) { return "failed to convert int: " + e.error.display(); },
          [](const Io& e) { return e.error.display(); },
          [](const PayloadTooLarge& e) {
            return "message payload of " + std::to_string(e.length) + " bytes exceeds the maximum of " +
                   std::to_string(e.max) + " bytes";
          },
      },
      variant());
}

// Shows two details that display() leaves out: the number of missing bytes, and the raw bytes of
// an unknown message type, in hex.
void YebMessageParseError::debug_fmt(base::Formatter& f) const {
  std::visit(
      base::Overload{
          [&](const Incomplete& e) { f.debug_tuple("Incomplete").field(e.missing).field(e.part).finish(); },
          [&](const InvalidHeader& e) {
            f.debug_tuple("InvalidHeader").field(e.header).field(e.raw_type).finish();
          },
          [&](const InvalidMessageType& e) {
            f.debug_tuple("InvalidMessageType").field(base::hex::encode(e.raw)).finish();
          },
          [&](const TryFromIntError&) { f.write("TryFromIntError(TryFromIntError(()))"); },
          [&](const Io& e) { f.debug_tuple("Io").field(e.error.display()).finish(); },
          [&](const PayloadTooLarge& e) {
            f.debug_struct("PayloadTooLarge").field("length", e.length).field("max", e.max).finish();
          },
      },
      variant());
}

// The integer error counts as a cause of its own because display() puts a lead in front of its
// text. The pointer refers into this object, so it must not outlive it.
const base::Error* YebMessageParseError::source() const {
  if (auto* e = get<TryFromIntError>()) return &e->error;
  // A transparent wrapper: the I/O error's text is this error's text.
  if (auto* e = get<Io>()) return e->error.source();
  return nullptr;
}

std::string YebMessageDecodeError::display() const {
  return std::visit(base::Overload{
                        [](const InvalidName& e) { return "name is not a valid protobuf: " + e.name; },
                        [](const ProtobufDecode& e) { return e.error.display(); },
                        [](const JsonDecode& e) { return e.error.display(); },
                        [](const MessagePackDecode& e) { return e.error.display(); },
                    },
                    variant());
}

// The Protobuf error is handed over as an object, while the JSON and MessagePack errors go in as
// their display text.
void YebMessageDecodeError::debug_fmt(base::Formatter& f) const {
  std::visit(base::Overload{
                 [&](const InvalidName& e) { f.debug_tuple("InvalidName").field(e.name).finish(); },
                 [&](const ProtobufDecode& e) { f.debug_tuple("ProtobufDecode").field(e.error).finish(); },
                 [&](const JsonDecode& e) { f.debug_tuple("JsonDecode").field(e.error.display()).finish(); },
                 [&](const MessagePackDecode& e) {
                   f.debug_tuple("MessagePackDecode").field(e.error.display()).finish();
                 },
             },
             variant());
}

const base::Error* YebMessageDecodeError::source() const {
  // The first handler spells out its return type: a bare nullptr would deduce std::nullptr_t, and
  // std::visit would reject the mixed types.
  return std::visit(base::Overload{
                        [](const InvalidName&) -> const base::Error* { return nullptr; },
                        // Transparent wrappers: the wrapped text is shown as this error's own.
                        [](const ProtobufDecode& e) { return e.error.source(); },
                        [](const JsonDecode& e) { return e.error.source(); },
                        [](const MessagePackDecode& e) { return e.error.source(); },
                    },
                    variant());
}

// One generic handler serves every alternative, so each of them must have an error member that
// offers display().
std::string YebMessageEncodeError::display() const {
  return std::visit([](const auto& e) { return e.error.display(); }, variant());
}

void YebMessageEncodeError::debug_fmt(base::Formatter& f) const {
  std::visit(base::Overload{
                 [&](const TryFromIntError&) { f.write("TryFromIntError(TryFromIntError(()))"); },
                 [&](const JsonEncode& e) { f.debug_tuple("JsonEncode").field(e.error.display()).finish(); },
                 [&](const MessagePackEncode& e) {
                   f.debug_tuple("MessagePackEncode").field(e.error.display()).finish();
                 },
                 [&](const Io& e) { f.debug_tuple("Io").field(e.error.display()).finish(); },
             },
             variant());
}

// Unlike in YebMessageParseError::source(), the integer error itself is not returned: display()
// already prints exactly its text, so the chain goes on with what lies below it.
const base::Error* YebMessageEncodeError::source() const {
  return std::visit([](const auto& e) { return e.error.source(); }, variant());
}

}  // namespace yeb_proto
