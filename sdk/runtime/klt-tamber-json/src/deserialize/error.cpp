/*
 * Renders the JSON reader's errors as text and exposes the error beneath them. display() builds
 * the message for people and debug_fmt() the structured form, both by visiting the variant kind_
 * and picking a branch at compile time. Causes are kept out of the display text for the kinds that
 * carry one, so a caller who wants the full story follows source().
 */
#include "klt_tamber_json/deserialize/error.h"

#include <cstdio>

#include "klt_tamber_types/utf8.h"

namespace klt_tamber_json::deserialize::error {

std::string DeserializeError::display() const {
  std::string out;
  // The prefix appears only when an offset is known. Reading "[1 2]" fails at the second number
  // with "Error at offset 3: unexpected token '2'. Expected one of ']', ','".
  if (offset_) out = "Error at offset " + std::to_string(*offset_) + ": ";
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Custom>) {
          out += "failed to parse JSON: " + k.message;
        } else if constexpr (std::is_same_v<K, ExpectedLiteral>) {
          out += "expected literal: " + k.literal;
        } else if constexpr (std::is_same_v<K, InvalidEscape>) {
          out += "invalid JSON escape: \\";
          klt_tamber_types::utf8::push_utf8(out, k.c);
        } else if constexpr (std::is_same_v<K, InvalidNumber>) {
          out += "invalid number";
        } else if constexpr (std::is_same_v<K, InvalidUtf8>) {
          out += "invalid UTF-8 codepoint in JSON stream";
        } else if constexpr (std::is_same_v<K, UnescapeFailed>) {
          // The reason is not repeated here; it is reached through source().
          out += "failed to unescape JSON string";
        } else if constexpr (std::is_same_v<K, UnexpectedControlCharacter>) {
          // Eight bytes are ample: a single byte prints as "0xFF" at most, which is five with the
          // terminator.
          char buf[8];
          std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(k.byte));
          out += "encountered unescaped control character in string: ";
          out += buf;
        } else if constexpr (std::is_same_v<K, UnexpectedEos>) {
          out += "unexpected end of stream";
        } else {
          // The last branch takes whatever kind is left, which must be the one with c and
          // expected; a new kind needs its own branch above it.
          out += "unexpected token '";
          // The reader stores a single input byte in c, so a byte of 0x80 or more is shown as the
          // code point of that number, not as the character it was part of.
          klt_tamber_types::utf8::push_utf8(out, k.c);
          out += "'. Expected one of ";
          out += k.expected;
        }
      },
      kind_);
  return out;
}

// Follows the same order of kinds as display(). The nested formatters are needed because the kind
// is itself a structure inside the outer one.
void DeserializeError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DeserializeError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    std::visit(
                        [&](const auto& k) {
                          using K = std::decay_t<decltype(k)>;
                          if constexpr (std::is_same_v<K, Custom>) {
                            g.debug_struct("Custom")
                                .field("message", k.message)
                                .field_with("source",
                                            [&](base::Formatter& h) {
                                              // The source is optional, so it is written as Some
                                              // or None by hand.
                                              if (k.source) {
                                                h.debug_tuple("Some").field(k.source).finish();
                                              } else {
                                                h.write("None");
                                              }
                                            })
                                .finish();
                          } else if constexpr (std::is_same_v<K, ExpectedLiteral>) {
                            g.debug_tuple("ExpectedLiteral").field(k.literal).finish();
                          } else if constexpr (std::is_same_v<K, InvalidEscape>) {
                            g.debug_tuple("InvalidEscape").field(k.c).finish();
                          } else if constexpr (std::is_same_v<K, InvalidNumber>) {
                            g.write("InvalidNumber");
                          } else if constexpr (std::is_same_v<K, InvalidUtf8>) {
                            g.write("InvalidUtf8");
                          } else if constexpr (std::is_same_v<K, UnescapeFailed>) {
                            // Unlike display(), this form prints the inner escape error in full.
                            g.debug_tuple("UnescapeFailed").field(k.error).finish();
                          } else if constexpr (std::is_same_v<K, UnexpectedControlCharacter>) {
                            g.debug_tuple("UnexpectedControlCharacter").field(k.byte).finish();
                          } else if constexpr (std::is_same_v<K, UnexpectedEos>) {
                            g.write("UnexpectedEos");
                          } else {
                            g.debug_tuple("UnexpectedToken").field(k.c).field(k.expected).finish();
                          }
                        },
                        kind_);
                  })
      .field("offset", offset_)
      .finish();
}

// The pointer refers to an object held by this error, so it must not be used after the error is
// gone. Kinds other than Custom and UnescapeFailed have no cause and give null.
const base::Error* DeserializeError::source() const {
  if (const auto* c = std::get_if<Custom>(&kind_)) return c->source.get();
  if (const auto* u = std::get_if<UnescapeFailed>(&kind_)) return &u->error;
  return nullptr;
}

}  // namespace klt_tamber_json::deserialize::error
