#pragma once
// Service errors: the modelled exceptions a service names by error code, the error of one
// operation (a modelled exception or Unhandled), and the reading of error metadata from JSON
// bodies. Written once for every client; each operation lists its exceptions in a table.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_json/deserialize/error.h"
#include "klt_tamber_runtime_api/client/retries/classifiers.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_types/error/metadata.h"

namespace klt_client_frame::errors {

using klt_tamber_json::deserialize::DeserializeError;
using klt_tamber_runtime_api::client::retries::classifiers::ErrorKind;
using klt_tamber_runtime_api::http::Headers;
using klt_tamber_types::error::ErrorMetadata;

// One value of an enumerated member: its text on the wire and its variant name in Debug.
struct EnumVariant {
  std::string_view wire;
  std::string_view variant;
};

// One member of an exception body: its key on the wire and its field name in Debug. An
// enumerated member lists its variants; a text outside them shows as Unknown(UnknownVariantValue(..)).
// An integer member holds its decimal text and shows as a number.
struct ExceptionKey {
  std::string_view wire;
  std::string_view field;
  std::span<const EnumVariant> variants = {};
  bool integer = false;
};

// What an operation knows of one exception: the code that selects it, its name, the body keys it
// reads (in field order; the field named "message" is its message) and how it is retried.
struct ExceptionShape {
  std::string_view code;
  std::string_view name;
  std::span<const ExceptionKey> keys;
  std::optional<ErrorKind> retryable = std::nullopt;
  // Display head when it is not the name (e.g. "Name [Code]").
  std::string_view display_head = {};
  // The message is always there: only the body's own "message" gives it, else it is empty. Without
  // this, the metadata's message stands in for a message the body did not give.
  bool message_required = false;
};

class ServiceException : public base::Error {
 public:
  ServiceException(const ExceptionShape& shape, std::vector<std::optional<std::string>> values,
                   ErrorMetadata meta)
      : shape_(&shape), values_(std::move(values)), meta_(std::move(meta)) {}

  std::string_view name() const { return shape_->name; }
  // The value of the field named `field`, if the shape has it and the body gave it.
  const std::optional<std::string>* field(std::string_view field) const;
  std::optional<std::string_view> message() const;
  const ErrorMetadata& meta() const { return meta_; }
  std::optional<ErrorKind> retryable() const { return shape_->retryable; }

  // The name, then ": " and the message when there is one.
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

  // Gives the exception a message from the metadata when its body had none.
  void fill_message(std::optional<std::string_view> m);

 private:
  const ExceptionShape* shape_;
  std::vector<std::optional<std::string>> values_;
  ErrorMetadata meta_;
};

// An enumeration's wire strings and variant names as an exception member's variant table.
template <class Tag>
constexpr auto variants_of() {
  std::array<EnumVariant, std::size(Tag::WIRE)> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = {Tag::WIRE[i], Tag::NAMES[i]};
  return out;
}
template <class Tag>
inline constexpr auto VARIANTS_OF = variants_of<Tag>();

// The exception's "reason" member as the enumeration `E`; none when the body gave none.
template <class E>
std::optional<E> reason(const ServiceException& e) {
  const auto* r = e.field("reason");
  if (r == nullptr || !*r) return std::nullopt;
  return E::from(**r);
}

// An error whose code the operation does not model, or a response it could not read.
struct Unhandled {
  base::BoxError source;
  ErrorMetadata meta;
};

// The error of one operation, or of a whole service (the union of its operations' errors, which
// any of them converts into). `Tag` gives it a type of its own for the type-erased error path
// (Tag::ERROR_TYPE_PATH).
template <class Tag>
class OperationError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = Tag::ERROR_TYPE_PATH;
  using Unhandled = errors::Unhandled;

  template <class Other>
  requires(!std::is_same_v<Other, Tag>) explicit OperationError(OperationError<Other> other)
      : v_(std::move(other.v_)) {}

  explicit OperationError(ServiceException e) : v_(std::move(e)) {}
  static OperationError unhandled(base::BoxError source) {
    return OperationError(Unhandled{std::move(source), {}});
  }
  // Unhandled keeping the metadata, with a copy of it as the source.
  static OperationError generic(ErrorMetadata meta) {
    base::BoxError src(meta);
    return OperationError(Unhandled{std::move(src), std::move(meta)});
  }

  // The modelled exception, or null for Unhandled.
  const ServiceException* exception() const { return std::get_if<ServiceException>(&v_); }
  const Unhandled* as_unhandled() const { return std::get_if<Unhandled>(&v_); }
  bool is(std::string_view exception_name) const {
    const auto* e = exception();
    return e != nullptr && e->name() == exception_name;
  }
  const ErrorMetadata& meta() const {
    if (const auto* e = exception()) return e->meta();
    return std::get<Unhandled>(v_).meta;
  }
  std::optional<std::string_view> code() const { return meta().code(); }
  std::optional<std::string_view> message() const { return meta().message(); }
  std::optional<ErrorKind> retryable_error_kind() const {
    if (const auto* e = exception()) return e->retryable();
    return std::nullopt;
  }

  std::string display() const override {
    if (const auto* e = exception()) return e->display();
    if (auto c = code()) return "unhandled error (" + std::string(*c) + ")";
    return "unhandled error";
  }
  const base::Error* source() const override {
    if (const auto* e = exception()) return e;
    return std::get<Unhandled>(v_).source.get();
  }
  void debug_fmt(base::Formatter& f) const override {
    if (const auto* e = exception()) {
      f.debug_tuple(e->name()).field(*e).finish();
      return;
    }
    const auto& u = std::get<Unhandled>(v_);
    f.debug_tuple("Unhandled")
        .field_with([&](base::Formatter& g) {
          g.debug_struct("Unhandled").field("source", u.source).field("meta", u.meta).finish();
        })
        .finish();
  }

 private:
  template <class>
  friend class OperationError;
  explicit OperationError(Unhandled u) : v_(std::move(u)) {}
  std::variant<ServiceException, Unhandled> v_;
};

// The code with everything from the first ":" cut, then everything up to the first "#".
std::string_view sanitize_error_code(std::string_view code);

// Code and message of a JSON error body. Keys are compared as written (escaped); the code is the
// header "x-blvn-errortype" if present, else "code", else "__type", sanitised.
[[nodiscard]] base::Result<klt_tamber_types::error::metadata::Builder, DeserializeError> parse_error_metadata(
    std::string_view body, const Headers& headers);

// The members of an exception body that `shape` names; keys compared after unescaping.
[[nodiscard]] base::Result<std::vector<std::optional<std::string>>, DeserializeError> read_exception_body(
    std::string_view body, const ExceptionShape& shape);

// The whole error reading of a JSON operation: metadata, request id, code lookup, exception body.
template <class Tag>
OperationError<Tag> de_json_error(std::span<const ExceptionShape> shapes, const Headers& headers,
                                  std::string_view body);

// The exception with its members and the call's metadata; a missing message is the empty text
// (message_required) or the metadata's message.
ServiceException make_exception(const ExceptionShape& shape, std::vector<std::optional<std::string>> values,
                                ErrorMetadata meta);
// The shape whose code equals `code`, or null.
const ExceptionShape* find_shape(std::span<const ExceptionShape> shapes, std::string_view code);

// The exception named `name` ("ThrottlingError", ...) of `shapes`, with its message and its first
// other member (a reason's wire text); none when the shapes have no such name. An exception whose message
// is required gets the empty text for none.
std::optional<ServiceException> exception(std::span<const ExceptionShape> shapes, std::string_view name,
                                          std::optional<std::string> message,
                                          std::optional<std::string> extra = std::nullopt,
                                          ErrorMetadata meta = {});
// The same for an exception whose second member is a response code.
std::optional<ServiceException> exception_with_code(std::span<const ExceptionShape> shapes,
                                                    std::string_view name, std::optional<std::string> message,
                                                    std::optional<int32_t> response_code,
                                                    ErrorMetadata meta = {});
// The response code of an exception that has one.
std::optional<int32_t> response_code(const ServiceException& e);

// Adds the response's request id as "klt_request_id".
void add_request_id(klt_tamber_types::error::metadata::Builder& b, const Headers& headers);

// The error reading every protocol shares once its metadata and exception bodies are read:
// request id, code lookup, the exception's own members. `read_body(shape)` reads those members.
template <class Tag, class ReadBody>
OperationError<Tag> de_error(std::span<const ExceptionShape> shapes,
                             base::Result<klt_tamber_types::error::metadata::Builder, base::BoxError> builder,
                             const Headers& headers, ReadBody&& read_body) {
  if (!builder) return OperationError<Tag>::unhandled(std::move(builder.error()));
  add_request_id(*builder, headers);
  ErrorMetadata meta = builder->build();
  if (!meta.code()) return OperationError<Tag>::unhandled(base::BoxError(meta));
  const ExceptionShape* shape = find_shape(shapes, *meta.code());
  if (shape == nullptr) return OperationError<Tag>::generic(std::move(meta));
  base::Result<std::vector<std::optional<std::string>>, base::BoxError> values = read_body(*shape);
  if (!values) return OperationError<Tag>::unhandled(std::move(values.error()));
  return OperationError<Tag>(make_exception(*shape, std::move(*values), std::move(meta)));
}

template <class Tag>
OperationError<Tag> de_json_error(std::span<const ExceptionShape> shapes, const Headers& headers,
                                  std::string_view body) {
  auto builder = parse_error_metadata(body, headers);
  base::Result<klt_tamber_types::error::metadata::Builder, base::BoxError> b =
      builder ? base::Result<klt_tamber_types::error::metadata::Builder, base::BoxError>(std::move(*builder))
              : base::err(base::BoxError(std::move(builder.error())));
  return de_error<Tag>(shapes, std::move(b), headers,
                       [&](const ExceptionShape& shape)
                           -> base::Result<std::vector<std::optional<std::string>>, base::BoxError> {
                         auto v = read_exception_body(body, shape);
                         if (!v) return base::err(base::BoxError(std::move(v.error())));
                         return std::move(*v);
                       });
}

}  // namespace klt_client_frame::errors
