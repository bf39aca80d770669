/*
 * Gives parsing, decoding and encoding each a closed set of failures. A Cases struct holds one
 * small struct per failure with its data and lists them in Variant; a class over
 * base::VariantError then adds the texts and the source. Errors of the lower layers are
 * base::Error classes of their own, stored by value inside a case, so a caller can tell which
 * layer failed and still reach its details. Cases compare by content, which lets them be checked
 * as whole values.
 */
#pragma once
// Errors of the frame codec: parsing a frame, decoding its payload and writing a frame.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/io_error.h"
#include "base/variant_error.h"

namespace yeb_proto {

// Which part of a frame an incomplete buffer lacks.
enum class FramePart : std::uint8_t { Header, BodySize, Body };
std::string_view frame_part_name(FramePart p);
void debug_fmt(base::Formatter& f, FramePart p);

// An integer that did not fit the type it was converted to.
class IntConversionError : public base::Error {
 public:
  std::string display() const override { return "out of range integral type conversion attempted"; }
  // There is no data to differ in, so two of these are equal. The defaulted comparisons of the
  // cases that hold one need this operator.
  friend bool operator==(const IntConversionError&, const IntConversionError&) { return true; }
};

// The protocol-buffer decoder's error: what went wrong and where, as (message, field) pairs,
// innermost first. A failure inside a oneof names the oneof.
class ProtobufDecodeError : public base::Error {
 public:
  ProtobufDecodeError(std::string description, std::vector<std::pair<std::string, std::string>> stack = {})
      : description_(std::move(description)), stack_(std::move(stack)) {}
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const std::string& description() const { return description_; }
  const std::vector<std::pair<std::string, std::string>>& stack() const { return stack_; }
  // Adds one enclosing level as the error travels outward. A failure in field b of message B,
  // itself held in field a of message A, gives (B, b) and then (A, a).
  void push(std::string message, std::string field) {
    stack_.emplace_back(std::move(message), std::move(field));
  }
  // The order of the stack counts: the same pairs in another order make a different error.
  friend bool operator==(const ProtobufDecodeError& a, const ProtobufDecodeError& b) {
    return a.description_ == b.description_ && a.stack_ == b.stack_;
  }

 private:
  std::string description_;
  // first is the message name and second the field name.
  std::vector<std::pair<std::string, std::string>> stack_;
};

// An error of the JSON reader or writer; line 0 means no position is known.
class JsonError : public base::Error {
 public:
  // The position may be left out when only a message is known.
  explicit JsonError(std::string message, std::uint64_t line = 0, std::uint64_t column = 0)
      : message_(std::move(message)), line_(line), column_(column) {}
  std::string display() const override;
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  // The position is part of equality, so the same message at two places is two different errors.
  friend bool operator==(const JsonError& a, const JsonError& b) {
    return a.message_ == b.message_ && a.line_ == b.line_ && a.column_ == b.column_;
  }

 private:
  std::string message_;
  std::uint64_t line_;
  std::uint64_t column_;
};

// An error of the MessagePack reader or writer.
class MessagePackError : public base::Error {
 public:
  explicit MessagePackError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }
  friend bool operator==(const MessagePackError& a, const MessagePackError& b) {
    return a.message_ == b.message_;
  }

 private:
  std::string message_;
};

// A new case must be listed in Variant as well as declared, or the error class cannot hold it.
struct YebMessageParseErrorCases {
  // Asks for more input. After appending bytes the caller parses again from the start of the
  // frame, not from where the cursor stopped.
  struct Incomplete {
    std::uint64_t missing;
    FramePart part;
    friend bool operator==(const Incomplete&, const Incomplete&) = default;
  };
  // Both texts are lowercase hexadecimal: the two start bytes and the eight bytes after them.
  struct InvalidHeader {
    std::string header;
    std::string raw_type;
    friend bool operator==(const InvalidHeader&, const InvalidHeader&) = default;
  };
  struct InvalidMessageType {
    // Kept as raw bytes because an unknown tag need not be printable text.
    std::array<std::uint8_t, 8> raw;
    friend bool operator==(const InvalidMessageType&, const InvalidMessageType&) = default;
  };
  struct TryFromIntError {
    IntConversionError error;
    friend bool operator==(const TryFromIntError&, const TryFromIntError&) = default;
  };
  struct Io {
    base::IoError error;
    friend bool operator==(const Io&, const Io&) = default;
  };
  // The announced payload is longer than a reader accepts; nothing is allocated for it.
  struct PayloadTooLarge {
    // The length the frame announces, as an unsigned 64-bit number, so it can exceed anything that
    // could be allocated. With the default limit, an announced 16777217 is one more than max,
    // 16777216.
    std::uint64_t length;
    std::uint64_t max;
    friend bool operator==(const PayloadTooLarge&, const PayloadTooLarge&) = default;
  };
  using Variant =
      std::variant<Incomplete, InvalidHeader, InvalidMessageType, TryFromIntError, Io, PayloadTooLarge>;
};

// Adds no data of its own: the inherited constructors fill the base, and the overrides work from
// the case held there.
class YebMessageParseError : public base::VariantError<YebMessageParseErrorCases> {
 public:
  using VariantError::VariantError;

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

// Each payload kind has its own decoding case, so the case alone tells which decoder failed.
struct YebMessageDecodeErrorCases {
  struct InvalidName {
    std::string name;
    friend bool operator==(const InvalidName&, const InvalidName&) = default;
  };
  // Holds the decoder's whole error, so the path to the failing field is kept.
  struct ProtobufDecode {
    ProtobufDecodeError error;
    friend bool operator==(const ProtobufDecode&, const ProtobufDecode&) = default;
  };
  struct JsonDecode {
    JsonError error;
    friend bool operator==(const JsonDecode&, const JsonDecode&) = default;
  };
  struct MessagePackDecode {
    MessagePackError error;
    friend bool operator==(const MessagePackDecode&, const MessagePackDecode&) = default;
  };
  using Variant = std::variant<InvalidName, ProtobufDecode, JsonDecode, MessagePackDecode>;
};

class YebMessageDecodeError : public base::VariantError<YebMessageDecodeErrorCases> {
 public:
  using VariantError::VariantError;

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

// JSON and MessagePack have a case each; a protocol-buffer failure has none of its own.
struct YebMessageEncodeErrorCases {
  // A different type from the parse case of the same name, because each is nested in its own
  // struct; the two cannot be mixed up.
  struct TryFromIntError {
    IntConversionError error;
    friend bool operator==(const TryFromIntError&, const TryFromIntError&) = default;
  };
  struct JsonEncode {
    JsonError error;
    friend bool operator==(const JsonEncode&, const JsonEncode&) = default;
  };
  struct MessagePackEncode {
    MessagePackError error;
    friend bool operator==(const MessagePackEncode&, const MessagePackEncode&) = default;
  };
  struct Io {
    base::IoError error;
    friend bool operator==(const Io&, const Io&) = default;
  };
  using Variant = std::variant<TryFromIntError, JsonEncode, MessagePackEncode, Io>;
};

// Separate from the parse and decode errors, so a function's result type shows which stage can
// fail.
class YebMessageEncodeError : public base::VariantError<YebMessageEncodeErrorCases> {
 public:
  using VariantError::VariantError;

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

}  // namespace yeb_proto
