#pragma once
// Failures while an operation's input is built or its request serialized.

#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "klt_tamber_types/date_time/format.h"

namespace klt_tamber_types::error::operation {

class SerializationError : public base::Error {
 public:
  struct CannotSerializeUnknownVariant {
    std::string_view union_name;  // a fixed text
  };
  struct DateTimeFormatError {
    date_time::format::DateTimeFormatError cause;
  };
  using Kind = std::variant<CannotSerializeUnknownVariant, DateTimeFormatError>;

  static SerializationError unknown_variant(std::string_view union_name) {
    return SerializationError(CannotSerializeUnknownVariant{union_name});
  }
  SerializationError(date_time::format::DateTimeFormatError cause)  // NOLINT: a conversion
      : kind_(DateTimeFormatError{std::move(cause)}) {}
  const Kind& kind() const { return kind_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  explicit SerializationError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

class BuildError : public base::Error {
 public:
  struct InvalidField {
    std::string_view field;  // a fixed text
    std::string details;
  };
  struct MissingField {
    std::string_view field;
    std::string_view details;
  };
  struct SerializationError {
    operation::SerializationError error;
  };
  struct Other {
    base::BoxError error;
  };
  using Kind = std::variant<InvalidField, MissingField, SerializationError, Other>;

  static BuildError invalid_field(std::string_view field, std::string details) {
    return BuildError(InvalidField{field, std::move(details)});
  }
  static BuildError missing_field(std::string_view field, std::string_view details) {
    return BuildError(MissingField{field, details});
  }
  static BuildError other(base::BoxError e) { return BuildError(Other{std::move(e)}); }
  BuildError(operation::SerializationError e)  // NOLINT: a conversion
      : kind_(SerializationError{std::move(e)}) {}
  const Kind& kind() const { return kind_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  explicit BuildError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

}  // namespace klt_tamber_types::error::operation

namespace klt_tamber_types::error {
using operation::BuildError;
using operation::SerializationError;
}  // namespace klt_tamber_types::error
