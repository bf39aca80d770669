/*
 * Holds the optional code, message and extra key-value pairs of an error, filled in through a
 * Builder and read back as views. Display lists just what is present, while the debug form also
 * shows what is absent.
 */
#include "klt_tamber_types/error/metadata.h"

namespace klt_tamber_types::error::metadata {

Builder ErrorMetadata::builder() { return Builder(); }

// The view borrows from this object, as do those of message() and extra(), so it must not outlive
// the object or a change to the field.
std::optional<std::string_view> ErrorMetadata::code() const {
  if (!code_) return std::nullopt;
  return std::string_view(*code_);
}

std::optional<std::string_view> ErrorMetadata::message() const {
  if (!message_) return std::nullopt;
  return std::string_view(*message_);
}

std::optional<std::string_view> ErrorMetadata::extra(std::string_view key) const {
  // No map and a missing key look the same to the caller.
  if (!extras_) return std::nullopt;
  const auto it = extras_->find(key);
  if (it == extras_->end()) return std::nullopt;
  return std::string_view(it->second);
}

void ErrorMetadata::display_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Error");
  if (code_) s.field("code", *code_);
  if (message_) s.field("message", *message_);
  if (extras_) {
    for (const auto& [k, v] : *extras_) s.field(k, v);
  }
  s.finish();
}

std::string ErrorMetadata::display() const {
  std::string out;
  base::Formatter f(out);
  display_fmt(f);
  return out;
}

void ErrorMetadata::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ErrorMetadata")
      .field("code", code_)
      .field("message", message_)
      .field_with("extras",
                  [&](base::Formatter& g) {
                    // An absent map prints None, whereas an existing but empty one prints Some
                    // around an empty map.
                    if (!extras_) {
                      g.write("None");
                      return;
                    }
                    g.debug_tuple("Some")
                        .field_with([&](base::Formatter& h) { h.debug_map().entries(*extras_).finish(); })
                        .finish();
                  })
      .finish();
}

Builder& Builder::code(std::string code) {
  inner_.code_ = std::move(code);
  return *this;
}

Builder& Builder::message(std::string message) {
  inner_.message_ = std::move(message);
  return *this;
}

Builder& Builder::extra(std::string_view key, std::string value) {
  // The map is created by the first extra, so without one extras_ stays unset; a repeated key
  // keeps the last value.
  if (!inner_.extras_) inner_.extras_.emplace();
  inner_.extras_->insert_or_assign(key, std::move(value));
  return *this;
}

}  // namespace klt_tamber_types::error::metadata
