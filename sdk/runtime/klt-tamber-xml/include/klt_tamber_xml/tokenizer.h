#pragma once
// A small XML pull tokenizer. It checks the syntax of each token but not that end tags match, and
// it never interprets a document type declaration: a DTD is one opaque token and no entity it
// declares is ever expanded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace klt_tamber_xml::tokenizer {

struct Token {
  enum class Kind : uint8_t {
    Declaration,
    ProcessingInstruction,
    Comment,
    Dtd,
    ElementStart,
    Attribute,
    ElementEnd,
    Text,
    Cdata
  };
  // How an element end looks: the `>` of a start tag, an end tag, or the `/>` of an empty tag.
  enum class End : uint8_t { Open, Close, Empty };

  Kind kind;
  size_t pos;               // byte position of the token's first character
  std::string_view prefix;  // ElementStart, Attribute, ElementEnd Close
  std::string_view local;
  std::string_view text;  // raw text: attribute value, text, comment, CDATA, DTD, declaration
  End end = End::Open;

  void debug_fmt(base::Formatter& f) const;
};

class XmlError : public base::Error {
 public:
  XmlError(std::string_view message, size_t pos) : message_(message), pos_(pos) {}
  size_t pos() const { return pos_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  std::string_view message_;  // a fixed text
  size_t pos_;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}
  // The next token, the syntax error that ends the text, or nothing at its end.
  std::optional<base::Result<Token, XmlError>> next();

 private:
  base::Result<Token, XmlError> content();
  base::Result<Token, XmlError> in_tag();
  bool read_name(std::string_view& prefix, std::string_view& local);
  void skip_ws();
  bool starts_with(std::string_view p) const { return s_.substr(i_).starts_with(p); }

  std::string_view s_;
  size_t i_ = 0;
  bool in_tag_ = false;
  bool need_space_ = false;
  bool done_ = false;
};

}  // namespace klt_tamber_xml::tokenizer
