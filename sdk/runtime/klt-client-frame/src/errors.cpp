/*
 * Reads JSON error answers and turns them into service exceptions described by an ExceptionShape.
 * parse_error_metadata extracts code and message, find_shape picks the shape for a code,
 * read_exception_body collects the members, and make_exception joins them with the metadata. An
 * exception keeps its members as optional texts in the order of the shape's keys, so a value's
 * index is its key's index; the accessors and the Debug form rely on that pairing. The exception()
 * helpers build one directly from a shape name and loose values instead.
 */
#include "klt_client_frame/errors.h"

#include <charconv>

#include "klt_client_frame/json_read.h"
#include "klt_tamber_json/deserialize.h"

namespace klt_client_frame::errors {

namespace {
namespace de = klt_tamber_json::deserialize;
using Kind = de::Token::Kind;
using MetaBuilder = klt_tamber_types::error::metadata::Builder;

DeserializeError custom(std::string m) { return DeserializeError::custom(std::move(m)); }
}  // namespace

// Null means the shape has no such field; a pointer to an empty optional means the field exists
// but was not set. The pointer refers into this exception and must not outlive it. The loop is
// bounded by both sizes, so a value list shorter than the keys is not overrun.
const std::optional<std::string>* ServiceException::field(std::string_view name) const {
  for (size_t i = 0; i < shape_->keys.size() && i < values_.size(); ++i) {
    if (shape_->keys[i].field == name) return &values_[i];
  }
  return nullptr;
}

std::optional<std::string_view> ServiceException::message() const {
  const auto* m = field("message");
  if (m == nullptr || !*m) return std::nullopt;
  return std::string_view(**m);
}

void ServiceException::fill_message(std::optional<std::string_view> m) {
  // A message already present wins, even an empty one. If the shape has no "message" key, the loop
  // below finds no place for it and the text is dropped.
  if (!m || message()) return;
  for (size_t i = 0; i < shape_->keys.size() && i < values_.size(); ++i) {
    if (shape_->keys[i].field == "message") values_[i] = std::string(*m);
  }
}

std::string ServiceException::display() const {
  std::string s(shape_->display_head.empty() ? shape_->name : shape_->display_head);
  if (auto m = message()) {
    s += ": ";
    s += *m;
  }
  return s;
}

void ServiceException::debug_fmt(base::Formatter& f) const {
  auto d = f.debug_struct(shape_->name);
  for (size_t i = 0; i < shape_->keys.size() && i < values_.size(); ++i) {
    const ExceptionKey& key = shape_->keys[i];
    // Integers are held as text, so they are printed verbatim to appear without quotes: "404"
    // prints as Some(404). An unset one falls through to the plain optional form.
    if (key.integer && values_[i]) {
      d.field_with(key.field, [&](base::Formatter& g) {
        g.debug_tuple("Some").field(base::Verbatim{*values_[i]}).finish();
      });
      continue;
    }
    if (key.variants.empty() || !values_[i]) {
      d.field(key.field, values_[i]);
      continue;
    }
    const std::string& text = *values_[i];
    d.field_with(key.field, [&](base::Formatter& g) {
      for (const EnumVariant& v : key.variants) {
        if (v.wire == text) {
          g.debug_tuple("Some").field(base::Verbatim{v.variant}).finish();
          return;
        }
      }
      // Reached when no known variant has this wire text, so the raw value stays visible: "new"
      // prints as Some(Unknown(UnknownVariantValue("new"))).
      g.debug_tuple("Some")
          .field_with([&](base::Formatter& u) {
            u.debug_tuple("Unknown")
                .field_with(
                    [&](base::Formatter& w) { w.debug_tuple("UnknownVariantValue").field(text).finish(); })
                .finish();
          })
          .finish();
    });
  }
  d.field("meta", meta_);
  d.finish();
}

// Reduces "ns#Foo:tail" to "Foo". The colon is cut first so that a '#' in the tail is not mistaken
// for the namespace mark: "Foo:a#b" gives "Foo", where the other order would give "b". The result
// is a view into the argument.
std::string_view sanitize_error_code(std::string_view code) {
  if (auto colon = code.find(':'); colon != std::string_view::npos) code = code.substr(0, colon);
  if (auto hash = code.find('#'); hash != std::string_view::npos) code = code.substr(hash + 1);
  return code;
}

// An empty body, or one whose first token does not open an object, is not an error: the builder
// then gets at most a code from the headers. Once an object is open, malformed JSON in it is an
// error.
base::Result<MetaBuilder, DeserializeError> parse_error_metadata(std::string_view body,
                                                                 const Headers& headers) {
  std::optional<std::string> code;
  std::optional<std::string> type;
  std::optional<std::string> message;
  de::PeekableTokens tokens(body);
  de::TokenItem first = tokens.next();
  if (first && !first->has_value()) return base::err(std::move(first->error()));
  if (first && (*first)->kind == Kind::StartObject) {
    for (;;) {
      de::TokenItem item = tokens.next();
      if (item && !item->has_value()) return base::err(std::move(item->error()));
      if (item && (*item)->kind == Kind::EndObject) break;
      if (!item || (*item)->kind != Kind::ObjectKey)
        return base::err(custom("expected object key or end object"));
      // Compared escaped, as written: a key spelled with escapes is not one of these.
      const std::string_view key = (*item)->str.as_escaped_str();
      // Only peeked, so that skip_inner below consumes the value whether or not it was captured.
      // The reference is to the peeked token and must not be used after that call. Values that are
      // not strings are passed over.
      const de::TokenItem& value = tokens.peek();
      if (value && value->has_value() && (*value)->kind == Kind::ValueString) {
        // The three message spellings share one slot, so the last one in the document wins.
        std::optional<std::string>* slot = key == "code"     ? &code
                                           : key == "__type" ? &type
                                           : (key == "message" || key == "Message" || key == "errorMessage")
                                               ? &message
                                               : nullptr;
        if (slot != nullptr) {
          auto u = BASE_TRY((*value)->str.to_unescaped());
          *slot = std::move(u).into_owned();
        }
      }
      BASE_TRY(de::token::skip_inner(0, tokens));
    }
    if (tokens.next().has_value())
      return base::err(custom("found more JSON tokens after completing parsing"));
  }
  MetaBuilder b;
  std::optional<std::string> taken;
  // The header outranks the body, and "code" outranks "__type"; the chosen text is sanitized
  // whichever source it came from.
  if (auto h = headers.get("x-blvn-errortype")) {
    taken = std::string(*h);
  } else if (code) {
    taken = std::move(code);
  } else if (type) {
    taken = std::move(type);
  }
  if (taken) b.code(std::string(sanitize_error_code(*taken)));
  if (message) b.message(std::move(*message));
  return b;
}

void add_request_id(MetaBuilder& b, const Headers& headers) {
  if (auto id = headers.request_id()) b.extra("klt_request_id", std::string(*id));
}

base::Result<std::vector<std::optional<std::string>>, DeserializeError> read_exception_body(
    std::string_view body, const ExceptionShape& shape) {
  // One slot per key of the shape, in the same order; a member missing from the body keeps its
  // slot empty.
  std::vector<std::optional<std::string>> values(shape.keys.size());
  BASE_TRY(json_read::read_object(
      body, [&](std::string_view key, de::PeekableTokens& t) -> base::Result<bool, DeserializeError> {
        for (size_t i = 0; i < shape.keys.size(); ++i) {
          if (shape.keys[i].wire == key) {
            values[i] = BASE_TRY(json_read::string_or_null(t));
            return true;
          }
        }
        return false;
      }));
  return values;
}

// The result points into the caller's span, so the shapes must outlive it. Null means the code is
// not modelled.
const ExceptionShape* find_shape(std::span<const ExceptionShape> shapes, std::string_view code) {
  for (const auto& s : shapes) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

// The message from the body takes precedence. Failing that, a shape that requires one gets the
// empty text and the others get the metadata's message, if there is one.
ServiceException make_exception(const ExceptionShape& shape, std::vector<std::optional<std::string>> values,
                                ErrorMetadata meta) {
  std::optional<std::string> message;
  if (shape.message_required) {
    message = "";
  } else if (meta.message()) {
    // Copied here because meta is moved into the exception before fill_message needs the text.
    message = std::string(*meta.message());
  }
  ServiceException e(shape, std::move(values), std::move(meta));
  e.fill_message(message);
  return e;
}

// Looks the shape up by name, not by code, and returns nothing when no shape has that name.
// `message` goes to the "message" key and `extra` to the first other key; further keys stay empty,
// and without another key `extra` is dropped.
std::optional<ServiceException> exception(std::span<const ExceptionShape> shapes, std::string_view name,
                                          std::optional<std::string> message,
                                          std::optional<std::string> extra, ErrorMetadata meta) {
  for (const auto& s : shapes) {
    if (s.name != name) continue;
    if (!message && s.message_required) message = "";
    std::vector<std::optional<std::string>> values(s.keys.size());
    bool extra_placed = false;
    for (size_t i = 0; i < s.keys.size(); ++i) {
      if (s.keys[i].field == "message") {
        values[i] = std::move(message);
      } else if (!extra_placed) {
        values[i] = std::move(extra);
        // A moved-from optional still counts as set, so a flag is needed to keep later keys from
        // receiving a leftover value.
        extra_placed = true;
      }
    }
    return ServiceException(s, std::move(values), std::move(meta));
  }
  return std::nullopt;
}

std::optional<ServiceException> exception_with_code(std::span<const ExceptionShape> shapes,
                                                    std::string_view name, std::optional<std::string> message,
                                                    std::optional<int32_t> response_code,
                                                    ErrorMetadata meta) {
  std::optional<std::string> code;
  // Stored as decimal text like the other values, so 404 becomes "404"; response_code() turns it
  // back into a number.
  if (response_code) code = std::to_string(*response_code);
  return exception(shapes, name, std::move(message), std::move(code), std::move(meta));
}

std::optional<int32_t> response_code(const ServiceException& e) {
  const auto* v = e.field("response_code");
  if (v == nullptr || !*v) return std::nullopt;
  int32_t out = 0;
  const auto [end, ec] = std::from_chars((*v)->data(), (*v)->data() + (*v)->size(), out);
  // from_chars stops at the first non-digit without an error, so the end is compared as well:
  // "404x" gives nothing, as do an empty text and a number too large for int32_t.
  if (ec != std::errc() || end != (*v)->data() + (*v)->size()) return std::nullopt;
  return out;
}

}  // namespace klt_client_frame::errors
