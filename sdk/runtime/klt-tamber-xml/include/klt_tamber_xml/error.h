/*
 * Defines the error reported by XML decoding, a single class over a variant of four kinds.
 * Factories build three of them, while a syntax error is wrapped through the constructor. The
 * message, debug form and cause are all derived from the stored kind.
 */
#pragma once

#include <string>
#include <variant>

#include "base/error.h"
#include "klt_tamber_xml/tokenizer.h"

namespace klt_tamber_xml::decode {

class XmlDecodeError : public base::Error {
 public:
  struct InvalidXml {
    tokenizer::XmlError error;
  };
  struct InvalidEscape {
    std::string esc;
  };
  struct Custom {
    std::string message;
  };
  struct Unhandled {
    base::BoxError error;
  };
  using Kind = std::variant<InvalidXml, InvalidEscape, Custom, Unhandled>;

  explicit XmlDecodeError(Kind kind) : kind_(std::move(kind)) {}
  static XmlDecodeError invalid_escape(std::string esc) {
    return XmlDecodeError(InvalidEscape{std::move(esc)});
  }
  static XmlDecodeError custom(std::string message) { return XmlDecodeError(Custom{std::move(message)}); }
  static XmlDecodeError unhandled(base::BoxError e) { return XmlDecodeError(Unhandled{std::move(e)}); }
  const Kind& kind() const { return kind_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  // The result borrows from this error and must not be used after it is gone.
  const base::Error* source() const override;

 private:
  Kind kind_;
};

}  // namespace klt_tamber_xml::decode
