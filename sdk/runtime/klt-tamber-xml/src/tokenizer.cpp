/*
 * Splits XML text into a flat stream of tokens, one per call to next(), with names and text given
 * as views into the input rather than copies. All the reading methods share the cursor i_, and
 * in_tag_ decides which one runs: content() handles what stands between tags and sets the flag
 * when it has read "<name", then in_tag() yields attributes until ">" or "/>" clears it. The first
 * error ends the stream. Start and end tags are not paired here, and references such as "&amp;"
 * stay undecoded in the token text.
 */
#include "klt_tamber_xml/tokenizer.h"

namespace klt_tamber_xml::tokenizer {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes from 0x80 up are accepted so that names in multi-byte UTF-8 pass without being decoded.
// The parameter is unsigned because a plain char may be signed, and such bytes would then compare
// as negative.
bool name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool name_char(unsigned char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Indexed by the numeric value of Token::Kind, so the order here has to follow the order of the
// enumerators.
constexpr std::string_view KIND_NAMES[] = {"Declaration",  "ProcessingInstruction",
                                           "Comment",      "Dtd",
                                           "ElementStart", "Attribute",
                                           "ElementEnd",   "Text",
                                           "Cdata"};
}  // namespace

// Prints just the fields that carry meaning for the kind, then the position. An end tag shows its
// name inside Close(prefix, local), while Open and Empty have no name to show.
void Token::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct(KIND_NAMES[static_cast<size_t>(kind)]);
  switch (kind) {
    case Kind::ElementStart:
      s.field("prefix", prefix).field("local", local);
      break;
    case Kind::Attribute:
      s.field("prefix", prefix).field("local", local).field("value", text);
      break;
    case Kind::ElementEnd:
      if (end == End::Open) {
        s.field_with("end", [](base::Formatter& g) { g.write("Open"); });
      } else if (end == End::Empty) {
        s.field_with("end", [](base::Formatter& g) { g.write("Empty"); });
      } else {
        s.field_with("end",
                     [&](base::Formatter& g) { g.debug_tuple("Close").field(prefix).field(local).finish(); });
      }
      break;
    default:
      s.field("text", text);
      break;
  }
  s.field("pos", pos);
  s.finish();
}

std::string XmlError::display() const {
  return std::string(message_) + " at position " + std::to_string(pos_);
}

void XmlError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("XmlError").field("message", message_).field("pos", pos_).finish();
}

void Tokenizer::skip_ws() {
  while (i_ < s_.size() && is_space(s_[i_])) ++i_;
}

// Takes the longest run of name characters and splits it at the colon: "a:b" gives prefix "a" and
// local "b", and "b" gives an empty prefix. If the first character cannot start a name the cursor
// stays put; if the split fails it has already moved past the name, which shows in errors that
// report i_.
bool Tokenizer::read_name(std::string_view& prefix, std::string_view& local) {
  const size_t start = i_;
  if (i_ >= s_.size() || !name_start(static_cast<unsigned char>(s_[i_]))) return false;
  while (i_ < s_.size() && name_char(static_cast<unsigned char>(s_[i_]))) ++i_;
  const std::string_view name = s_.substr(start, i_ - start);
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    prefix = {};
    local = name;
  } else {
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
    // Refuses ":b", "a:" and "a:b:c".
    if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos) return false;
  }
  return true;
}

std::optional<base::Result<Token, XmlError>> Tokenizer::next() {
  if (done_) return std::nullopt;
  // Running out of input is a normal end only between tags. Inside a start tag the call goes on to
  // in_tag(), which reports it as an error.
  if (!in_tag_ && i_ >= s_.size()) {
    done_ = true;
    return std::nullopt;
  }
  auto r = in_tag_ ? in_tag() : content();
  // After an error the next call returns nullopt, so a caller's loop ends instead of meeting the
  // same error again.
  if (!r) done_ = true;
  return r;
}

base::Result<Token, XmlError> Tokenizer::in_tag() {
  // Has to be noted before skip_ws() moves the cursor past the evidence.
  const bool had_space = i_ < s_.size() && is_space(s_[i_]);
  skip_ws();
  const size_t p = i_;
  if (i_ >= s_.size()) return base::err(XmlError("unexpected end of input in a start tag", p));
  if (starts_with("/>")) {
    i_ += 2;
    in_tag_ = false;
    // An empty element such as "<a/>" gets this one end token and no Close token after it.
    return Token{Token::Kind::ElementEnd, p, {}, {}, {}, Token::End::Empty};
  }
  if (s_[i_] == '>') {
    ++i_;
    in_tag_ = false;
    return Token{Token::Kind::ElementEnd, p, {}, {}, {}, Token::End::Open};
  }
  // Without this check a="1"b="2" would be read as two attributes. The flag is off until the first
  // attribute has been read.
  if (need_space_ && !had_space) return base::err(XmlError("expected white space before an attribute", p));
  Token t{Token::Kind::Attribute, p, {}, {}, {}, Token::End::Open};
  if (!read_name(t.prefix, t.local)) return base::err(XmlError("invalid attribute name", p));
  skip_ws();
  if (i_ >= s_.size() || s_[i_] != '=')
    return base::err(XmlError("expected '=' after an attribute name", i_));
  ++i_;
  skip_ws();
  if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) {
    return base::err(XmlError("expected a quoted attribute value", i_));
  }
  const char quote = s_[i_++];
  const size_t start = i_;
  // The value ends at the same quote character that opened it, so the other kind may appear
  // inside.
  while (i_ < s_.size() && s_[i_] != quote) {
    if (s_[i_] == '<') return base::err(XmlError("'<' in an attribute value", i_));
    ++i_;
  }
  if (i_ >= s_.size()) return base::err(XmlError("unexpected end of input in an attribute value", i_));
  t.text = s_.substr(start, i_ - start);
  ++i_;
  need_space_ = true;
  return t;
}

// Needs i_ to be inside the input, which next() checks before calling.
base::Result<Token, XmlError> Tokenizer::content() {
  const size_t p = i_;
  const auto until = [&](std::string_view open, std::string_view close, Token::Kind kind,
                         std::string_view eof) -> base::Result<Token, XmlError> {
    // The search for the closing mark starts after the opening one, so the two cannot overlap:
    // "<!-->" is not a complete comment.
    const size_t body = p + open.size();
    const size_t end = s_.find(close, body);
    if (end == std::string_view::npos) return base::err(XmlError(eof, p));
    i_ = end + close.size();
    return Token{kind, p, {}, {}, s_.substr(body, end - body), Token::End::Open};
  };
  if (s_[i_] != '<') {
    // Text runs to the next "<" or to the end of input. It is at least one character long, and
    // white space between tags is reported as Text too.
    size_t end = s_.find('<', i_);
    if (end == std::string_view::npos) end = s_.size();
    i_ = end;
    return Token{Token::Kind::Text, p, {}, {}, s_.substr(p, end - p), Token::End::Open};
  }
  if (starts_with("<?")) {
    // White space must follow "<?xml", so "<?xml-stylesheet ...?>" counts as a processing
    // instruction. The length test comes first to keep s_[p + 5] in range.
    const bool decl = starts_with("<?xml") && p + 5 < s_.size() && is_space(s_[p + 5]);
    return until("<?", "?>", decl ? Token::Kind::Declaration : Token::Kind::ProcessingInstruction,
                 "unterminated processing instruction");
  }
  if (starts_with("<!--")) return until("<!--", "-->", Token::Kind::Comment, "unterminated comment");
  if (starts_with("<![CDATA["))
    return until("<![CDATA[", "]]>", Token::Kind::Cdata, "unterminated CDATA section");
  if (starts_with("<!DOCTYPE")) {
    // Opaque: only brackets and quotes are followed, to find where the declaration ends.
    size_t depth = 0;
    char quote = 0;
    // Starts after the 9 characters of "<!DOCTYPE". In <!DOCTYPE A [<!ENTITY x "boom">]> the first
    // ">" is met at depth 1 and passed over; the one after "]" ends the token.
    for (size_t k = p + 9; k < s_.size(); ++k) {
      const char c = s_[k];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        // A stray "]" is ignored, since depth is unsigned and would wrap around below zero.
        if (depth > 0) --depth;
      } else if (c == '>' && depth == 0) {
        i_ = k + 1;
        return Token{Token::Kind::Dtd, p, {}, {}, s_.substr(p + 9, k - p - 9), Token::End::Open};
      }
    }
    return base::err(XmlError("unterminated document type declaration", p));
  }
  if (starts_with("</")) {
    i_ += 2;
    Token t{Token::Kind::ElementEnd, p, {}, {}, {}, Token::End::Close};
    if (!read_name(t.prefix, t.local)) return base::err(XmlError("invalid element name", i_));
    skip_ws();
    if (i_ >= s_.size() || s_[i_] != '>') return base::err(XmlError("expected '>' to end an end tag", i_));
    ++i_;
    return t;
  }
  ++i_;
  Token t{Token::Kind::ElementStart, p, {}, {}, {}, Token::End::Open};
  if (!read_name(t.prefix, t.local)) return base::err(XmlError("invalid element name", i_));
  // From here on next() goes to in_tag(), so the rest of the start tag arrives as separate tokens.
  in_tag_ = true;
  need_space_ = false;
  return t;
}

}  // namespace klt_tamber_xml::tokenizer
