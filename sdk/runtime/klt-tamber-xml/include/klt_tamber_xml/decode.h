#pragma once
// Reads XML responses as tokens with element scopes, without building a tree. Open a Document on
// the body, take the root with root_scope, walk children with next_tag; destroying a child's
// decoder skips whatever of it was not read. Names and texts borrow the body, which must outlive
// the Document.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_types/cow.h"
#include "klt_tamber_xml/error.h"
#include "klt_tamber_xml/tokenizer.h"

namespace klt_tamber_xml::decode {

using klt_tamber_types::CowStr;

struct Name {
  std::string_view prefix;  // empty when absent
  std::string_view local;

  // "p:l" matches prefix p and local name l; a tag without ":" matches the local name, any prefix.
  bool matches(std::string_view tag) const;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Name").field("prefix", prefix).field("local", local).finish();
  }
};

struct Attr {
  Name name;
  CowStr value;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Attr").field("name", name).field("value", value).finish();
  }
};

struct StartEl {
  Name name;
  std::vector<Attr> attributes;
  bool closed = false;  // an empty-element tag
  size_t depth = 0;     // the root is 0

  // The value of the attribute whose name matches `key`.
  std::optional<std::string_view> attr(std::string_view key) const;
  void debug_fmt(base::Formatter& f) const;
};

struct XmlToken {
  tokenizer::Token token;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("XmlToken").field(token).finish(); }
};

// A token with the depth it is reported at.
using DepthToken = std::pair<XmlToken, size_t>;
using TokenItem = std::optional<base::Result<DepthToken, XmlDecodeError>>;

class ScopedDecoder;

class Document {
 public:
  explicit Document(std::string_view text) : tokens_(text) {}
  // Skips a byte-order mark; bytes that are not UTF-8 give an Unhandled error.
  [[nodiscard]] static base::Result<Document, XmlDecodeError> from_bytes(std::string_view bytes);

  TokenItem next();
  std::optional<StartEl> next_start_element();
  [[nodiscard]] base::Result<ScopedDecoder, XmlDecodeError> root_scope();

 private:
  size_t depth_ = 0;
  bool finished_ = false;
  tokenizer::Tokenizer tokens_;
};

class ScopedDecoder {
 public:
  ScopedDecoder(Document& doc, StartEl start_el) : doc_(&doc), start_el_(std::move(start_el)) {}
  ScopedDecoder(ScopedDecoder&& o) noexcept;
  ScopedDecoder& operator=(ScopedDecoder&&) = delete;
  ScopedDecoder(const ScopedDecoder&) = delete;
  ScopedDecoder& operator=(const ScopedDecoder&) = delete;
  // Reads to the end of this element, so the parent continues after it.
  ~ScopedDecoder();

  // The next token inside this element, or nothing at its end.
  TokenItem next();
  // The decoder of the next direct child element.
  std::optional<ScopedDecoder> next_tag();
  const StartEl& start_el() const { return start_el_; }

 private:
  bool is_end(const tokenizer::Token& t, size_t depth) const;
  Document* doc_;
  StartEl start_el_;
  bool terminated_ = false;
};

// The element's first text piece, unescaped; empty when it has none.
[[nodiscard]] base::Result<CowStr, XmlDecodeError> try_data(ScopedDecoder& decoder);

}  // namespace klt_tamber_xml::decode
