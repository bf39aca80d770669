#pragma once
// The pull tokenizer every JSON document is read through. It checks the grammar, locates keys,
// strings and numbers, and reports byte offsets; it builds no tree and copies no string: keys and
// strings are slices of the input, which must outlive the iterator and every token.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "klt_tamber_json/deserialize/error.h"
#include "klt_tamber_json/deserialize/token.h"

namespace klt_tamber_json::deserialize {

using token::EscapedStr;
using token::Offset;
using token::Token;
using token::TokenItem;

class JsonTokenIterator {
 public:
  explicit JsonTokenIterator(std::string_view input) : input_(input) { state_.push_back(State::TopLevel); }

  // The next token, the error that ends the document, or nothing at its end (forever after an error).
  TokenItem next();

 private:
  enum class State : uint8_t { TopLevel, ArrayStart, ArrayNext, ObjectStart, ObjectNext, ObjectValue };

  base::Result<Token, DeserializeError> step();
  base::Result<Token, DeserializeError> read_value();
  base::Result<Token, DeserializeError> object_key();
  base::Result<std::string_view, DeserializeError> read_string();
  base::Result<void, DeserializeError> expect_literal(std::string_view literal);
  base::Result<Token, DeserializeError> read_number();
  base::Result<void, DeserializeError> check_delimiter();
  void skip_ws();
  bool at_end() const { return index_ >= input_.size(); }

  std::vector<State> state_;
  std::string_view input_;
  size_t index_ = 0;
};

// One-token look-ahead over the tokenizer; the expectations and the skipper read from it.
class PeekableTokens {
 public:
  explicit PeekableTokens(std::string_view input) : it_(input) {}
  TokenItem next() {
    if (peeked_) {
      TokenItem item = std::move(*peeked_);
      peeked_.reset();
      return item;
    }
    return it_.next();
  }
  const TokenItem& peek() {
    if (!peeked_) peeked_ = it_.next();
    return *peeked_;
  }

 private:
  JsonTokenIterator it_;
  std::optional<TokenItem> peeked_;
};

// Parses the text of a JSON float with the decimal grammar (optional sign, digits with an optional
// point, optional exponent), correctly rounded; underflow gives a signed zero, overflow nothing.
std::optional<double> parse_float(std::string_view text);

}  // namespace klt_tamber_json::deserialize
