/*
 * Turns the tokenizer's flat stream into nested element scopes. Document adds a depth to each
 * token, a shared helper gathers a start tag with its attributes, and ScopedDecoder stops at the
 * end tag that matches its element. Parent and child decoders read through the same Document
 * cursor, so a child must be destroyed before its parent reads on. The error class's rendering and
 * cause lookup are here too.
 */
#include "klt_tamber_xml/decode.h"

#include "klt_tamber_types/utf8.h"
#include "klt_tamber_xml/unescape.h"

namespace klt_tamber_xml::decode {

using tokenizer::Token;

std::string XmlDecodeError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, InvalidXml>) {
          // The tokenizer's own message is not included here; it is available through source().
          return "XML parse error";
        } else if constexpr (std::is_same_v<K, InvalidEscape>) {
          return "invalid XML escape: " + k.esc;
        } else if constexpr (std::is_same_v<K, Custom>) {
          return "error parsing XML: " + k.message;
        } else {
          return "error parsing XML";
        }
      },
      kind_);
}

void XmlDecodeError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("XmlDecodeError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    std::visit(
                        [&](const auto& k) {
                          using K = std::decay_t<decltype(k)>;
                          if constexpr (std::is_same_v<K, InvalidXml>) {
                            g.debug_tuple("InvalidXml").field(k.error).finish();
                          } else if constexpr (std::is_same_v<K, InvalidEscape>) {
                            g.debug_struct("InvalidEscape").field("esc", k.esc).finish();
                          } else if constexpr (std::is_same_v<K, Custom>) {
                            g.debug_tuple("Custom").field(k.message).finish();
                          } else {
                            g.debug_tuple("Unhandled").field(k.error).finish();
                          }
                        },
                        kind_);
                  })
      .finish();
}

const base::Error* XmlDecodeError::source() const {
  if (const auto* x = std::get_if<InvalidXml>(&kind_)) return &x->error;
  if (const auto* u = std::get_if<Unhandled>(&kind_)) return u->error.get();
  // The other two kinds have no underlying error; their detail is already in the message.
  return nullptr;
}

bool Name::matches(std::string_view tag) const {
  const size_t colon = tag.find(':');
  if (colon == std::string_view::npos) return local == tag;
  // The split is at the first colon. A tag such as ":id" has an empty prefix part and so matches
  // only an unprefixed name.
  return prefix == tag.substr(0, colon) && local == tag.substr(colon + 1);
}

std::optional<std::string_view> StartEl::attr(std::string_view key) const {
  // The first match wins: the key "id" finds x:id if it stands before a plain id. The view is
  // borrowed, so keep the element alive while using it.
  for (const Attr& a : attributes) {
    if (a.name.matches(key)) return a.value.view();
  }
  return std::nullopt;
}

void StartEl::debug_fmt(base::Formatter& f) const {
  f.debug_struct("StartEl")
      .field("name", name)
      .field("attributes", attributes)
      .field("closed", closed)
      .field("depth", depth)
      .finish();
}

base::Result<Document, XmlDecodeError> Document::from_bytes(std::string_view bytes) {
  // The mark is removed before anything is counted, so later byte positions start after it.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // Checking the whole body up front means names and texts can be lent out as UTF-8 without
  // further checks; the public constructor does not do this.
  if (const auto bad = klt_tamber_types::utf8::first_invalid(bytes)) {
    return base::err(XmlDecodeError::unhandled(klt_tamber_types::utf8::Utf8Error(*bad)));
  }
  return Document(bytes);
}

TokenItem Document::next() {
  if (finished_) return std::nullopt;
  auto item = tokens_.next();
  if (!item) {
    finished_ = true;
    return std::nullopt;
  }
  if (!*item) {
    // A syntax error is delivered once and ends the document. Loops that skip error items rely on
    // this, since their next call returns nothing and they stop.
    finished_ = true;
    return base::Result<DepthToken, XmlDecodeError>(
        base::unexpect, XmlDecodeError(XmlDecodeError::InvalidXml{std::move(*item).error()}));
  }
  const Token& t = **item;
  // An element's start is reported before the depth rises and its end after it falls, so both
  // carry the same number. In <a><b/></a>, a starts at 0, b starts and ends at 1, and </a> is at
  // 0.
  size_t depth = depth_;
  if (t.kind == Token::Kind::ElementStart) {
    ++depth_;
  } else if (t.kind == Token::Kind::ElementEnd && t.end != Token::End::Open) {
    // A stray end tag at the top cannot lower the depth below the root's.
    if (depth_ > 0) --depth_;
    depth = depth_;
  }
  return DepthToken{XmlToken{t}, depth};
}

namespace {
// Finds the next element start in `src` and collects its attributes.
template <class Source>
std::optional<StartEl> next_start_element_in(Source& src) {
  StartEl el;
  while (true) {
    auto item = src.next();
    if (!item) return std::nullopt;
    if (!*item) continue;
    const Token& t = (*item)->first.token;
    if (t.kind == Token::Kind::ElementStart) {
      el.name = Name{t.prefix, t.local};
      el.depth = (*item)->second;
      break;
    }
  }
  // Attributes arrive as separate tokens after the element start, so they are gathered until the
  // tag closes with > or />.
  while (true) {
    auto item = src.next();
    if (!item) return std::nullopt;
    if (!*item) continue;
    const Token& t = (*item)->first.token;
    if (t.kind == Token::Kind::Attribute) {
      auto value = unescape::unescape(t.text);
      if (!value) return std::nullopt;
      el.attributes.push_back(Attr{Name{t.prefix, t.local}, std::move(*value)});
    } else if (t.kind == Token::Kind::ElementEnd && t.end == Token::End::Open) {
      return el;
    } else if (t.kind == Token::Kind::ElementEnd && t.end == Token::End::Empty) {
      // An empty tag has no end tag to come; the scope uses this flag to avoid searching for one.
      el.closed = true;
      return el;
    }
  }
}
}  // namespace

std::optional<StartEl> Document::next_start_element() { return next_start_element_in(*this); }

base::Result<ScopedDecoder, XmlDecodeError> Document::root_scope() {
  // Declarations, comments and a DTD before the root are passed over, because the search reacts
  // only to an element start.
  auto el = next_start_element();
  if (!el) return base::err(XmlDecodeError::custom("no root element"));
  return ScopedDecoder(*this, std::move(*el));
}

ScopedDecoder::ScopedDecoder(ScopedDecoder&& o) noexcept
    : doc_(o.doc_), start_el_(std::move(o.start_el_)), terminated_(o.terminated_) {
  // The moved-from decoder must not skip anything when it goes.
  o.terminated_ = true;
}

bool ScopedDecoder::is_end(const Token& t, size_t depth) const {
  // The name alone is not enough, as elements may nest under the same name: in <a><a></a></a> the
  // inner end is at depth 1 and the outer at 0.
  return t.kind == Token::Kind::ElementEnd && t.end == Token::End::Close && depth == start_el_.depth &&
         t.prefix == start_el_.name.prefix && t.local == start_el_.name.local;
}

ScopedDecoder::~ScopedDecoder() {
  // Reading on after an empty tag or an end already seen would swallow the tokens of the following
  // siblings.
  if (start_el_.closed || terminated_) return;
  // This uses the Document through a plain pointer, so it must outlive every decoder and must not
  // be moved while one exists.
  while (auto item = doc_->next()) {
    if (!*item) continue;
    if (is_end((*item)->first.token, (*item)->second)) {
      terminated_ = true;
      return;
    }
  }
}

TokenItem ScopedDecoder::next() {
  // No token inside an empty element exists, so the scope ends without touching the Document.
  if (start_el_.closed) terminated_ = true;
  if (terminated_) return std::nullopt;
  auto item = doc_->next();
  if (!item || !*item) return item;
  if (is_end((*item)->first.token, (*item)->second)) {
    terminated_ = true;
    return std::nullopt;
  }
  return item;
}

std::optional<ScopedDecoder> ScopedDecoder::next_tag() {
  // Searching through this decoder's own next() keeps the search from running past this element's
  // end. The result is a direct child only if the previous child was destroyed first, which skips
  // its remaining content; a loop holding one child per pass does this.
  auto el = next_start_element_in(*this);
  if (!el) return std::nullopt;
  return std::optional<ScopedDecoder>(std::in_place, *doc_, std::move(*el));
}

base::Result<CowStr, XmlDecodeError> try_data(ScopedDecoder& decoder) {
  while (true) {
    auto item = decoder.next();
    // The element ended before any text was found, as with <a/>, which counts as empty data and
    // not as an error.
    if (!item) return CowStr();
    if (!*item) return base::err(std::move(*item).error());
    const XmlToken& t = (*item)->first;
    // Returns at the first text and leaves the rest unread; the decoder's destructor skips it
    // later.
    if (t.token.kind == Token::Kind::Text) return unescape::unescape(t.token.text);
    // A child element ahead of any text means this is not a plain data element, so <a><b/></a>
    // fails here.
    if (t.token.kind == Token::Kind::ElementStart) {
      return base::err(XmlDecodeError::custom("looking for a data element, found: " + base::debug(t)));
    }
  }
}

}  // namespace klt_tamber_xml::decode
