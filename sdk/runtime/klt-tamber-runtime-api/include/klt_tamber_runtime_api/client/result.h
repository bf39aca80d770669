/*
 * Defines the nested errors a caller gets: SdkError is a variant of five records, and its dispatch
 * failure holds a ConnectorError that owns a boxed cause of its own. Errors are made through
 * static functions and then read or consumed: source() looks one level down without taking
 * ownership, into_source gives up the cause, and map_service_error swaps the service's error type.
 * Two of the records also keep the raw response, which is where request_id looks.
 */
#pragma once
// The errors a service call hands its caller (SdkError) and the transport error inside a dispatch
// failure (ConnectorError). Display texts are fixed and never include the cause; the cause chain
// is reached through source().

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "klt_tamber_runtime_api/client/connection.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/retry.h"

namespace klt_tamber_runtime_api::client::result {

using base::BoxError;
using klt_tamber_types::retry::ErrorKind;

// The sort of transport failure. The structs without fields serve as tags, so that each case is a
// distinct type in the variant; Other is the only one that can carry a retry kind.
struct ConnectorErrorKind {
  struct Timeout {};
  struct User {};
  struct Io {};
  struct Other {
    std::optional<ErrorKind> retry_kind;
  };
  std::variant<Timeout, User, Io, Other> v;
  void debug_fmt(base::Formatter& f) const;
};

// What is known about the connection behind a failure. Unknown is the starting value of a
// ConnectorError, so NeverConnected is a definite statement that somebody has to set.
struct ConnectionStatus {
  struct NeverConnected {};
  struct Unknown {};
  struct Connected {
    connection::ConnectionMetadata metadata;
  };
  std::variant<NeverConnected, Unknown, Connected> v;
  void debug_fmt(base::Formatter& f) const;
};

// A transport failure with its kind, cause and connection status. It has to stay copyable, because
// into_sdk_error in orchestrator.h copies one out of a box it can only read.
class ConnectorError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime_api::client::result::ConnectorError";

  // One signature for the three plain kinds, so transports can pick a constructor as a value.
  static ConnectorError timeout(BoxError source) {
    return ConnectorError({ConnectorErrorKind::Timeout{}}, std::move(source));
  }
  static ConnectorError user(BoxError source) {
    return ConnectorError({ConnectorErrorKind::User{}}, std::move(source));
  }
  static ConnectorError io(BoxError source) {
    return ConnectorError({ConnectorErrorKind::Io{}}, std::move(source));
  }
  // Pass nullopt when the transport has nothing to say about retrying. The extra parameter is what
  // keeps this function outside the signature shared by the three above.
  static ConnectorError other_error(BoxError source, std::optional<ErrorKind> retry_kind) {
    return ConnectorError({ConnectorErrorKind::Other{retry_kind}}, std::move(source));
  }

  // Returns a reference to the same object so that it can be chained, as in
  // ConnectorError::io(e).with_connection(s). Store the result as a value: a reference to a
  // temporary would dangle once the statement ends.
  ConnectorError&& with_connection(ConnectionStatus c) && {
    connection_ = std::move(c);
    return std::move(*this);
  }

  const ConnectorErrorKind& kind() const { return kind_; }
  const ConnectionStatus& connection() const { return connection_; }
  bool is_timeout_kind() const { return std::holds_alternative<ConnectorErrorKind::Timeout>(kind_.v); }
  bool is_io_kind() const { return std::holds_alternative<ConnectorErrorKind::Io>(kind_.v); }
  bool is_user_kind() const { return std::holds_alternative<ConnectorErrorKind::User>(kind_.v); }
  // nullopt covers two cases: the kind is not Other, or it is Other without a retry kind. Look at
  // kind() when the difference matters.
  std::optional<ErrorKind> other_retry_kind() const {
    if (const auto* o = std::get_if<ConnectorErrorKind::Other>(&kind_.v)) return o->retry_kind;
    return std::nullopt;
  }
  // Moves the cause out, so source() must not be relied on afterwards; read the kind and
  // connection before giving the error up.
  BoxError into_source() && { return std::move(source_); }

  std::string display() const override;
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override;

 private:
  ConnectorError(ConnectorErrorKind kind, BoxError source)
      : kind_(std::move(kind)), source_(std::move(source)), connection_{ConnectionStatus::Unknown{}} {}
  ConnectorErrorKind kind_;
  BoxError source_;
  ConnectionStatus connection_;
};

// Like the next two records, this one has no raw response, which is why request_id finds nothing
// in them.
struct ConstructionFailure {
  BoxError source;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ConstructionFailure").field("source", source).finish();
  }
};
struct TimeoutError {
  BoxError source;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("TimeoutError").field("source", source).finish();
  }
};
// Holds the ConnectorError itself instead of a box, so its kind and connection status can be read
// without a downcast.
struct DispatchFailure {
  ConnectorError source;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("DispatchFailure").field("source", source).finish();
  }
};
// Pairs a boxed cause with the response in hand when handling failed. ServiceError differs in that
// its source is the operation's typed error.
template <class R>
struct ResponseError {
  BoxError source;
  R raw;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ResponseError").field("source", source).field("raw", raw).finish();
  }
};
template <class E, class R>
struct ServiceError {
  E source;
  R raw;
  // Moves out only the service's error; the raw response stays behind in the record.
  E into_err() && { return std::move(source); }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ServiceError").field("source", source).field("raw", raw).finish();
  }
};

template <class E, class R = ::klt_tamber_runtime_api::http::Response>
class SdkError : public base::Error {
 public:
  using Variant =
      std::variant<ConstructionFailure, TimeoutError, DispatchFailure, ResponseError<R>, ServiceError<E, R>>;

  // These constructors are left implicit so that the static functions below can return a bare
  // record and have it converted.
  SdkError(ConstructionFailure v) : v_(std::move(v)) {}
  SdkError(TimeoutError v) : v_(std::move(v)) {}
  SdkError(DispatchFailure v) : v_(std::move(v)) {}
  SdkError(ResponseError<R> v) : v_(std::move(v)) {}
  SdkError(ServiceError<E, R> v) : v_(std::move(v)) {}

  static SdkError construction_failure(BoxError source) { return ConstructionFailure{std::move(source)}; }
  static SdkError timeout_error(BoxError source) { return TimeoutError{std::move(source)}; }
  static SdkError dispatch_failure(ConnectorError source) { return DispatchFailure{std::move(source)}; }
  static SdkError response_error(BoxError source, R raw) {
    return ResponseError<R>{std::move(source), std::move(raw)};
  }
  static SdkError service_error(E source, R raw) {
    return ServiceError<E, R>{std::move(source), std::move(raw)};
  }

  const Variant& variant() const { return v_; }
  template <class Rec>
  const Rec* as() const {
    return std::get_if<Rec>(&v_);
  }

  // The cause as an owned error; the raw response is released. Never gives the error back.
  base::Result<BoxError, SdkError> into_source() && {
    return std::visit(
        [](auto&& rec) -> BoxError {
          using T = std::decay_t<decltype(rec)>;
          if constexpr (std::is_same_v<T, ServiceError<E, R>>) {
            // The service's error and the connector error are plain values and get boxed here. The
            // other three records already own a box, which is handed over as it is, without
            // another layer.
            return BoxError(std::move(rec.source));
          } else if constexpr (std::is_same_v<T, DispatchFailure>) {
            return BoxError(std::move(rec.source));
          } else {
            return std::move(rec.source);
          }
        },
        std::move(v_));
  }

  // f is called only for a service error and receives the old error by move, while the raw
  // response passes through. A TimeoutError keeps its cause and merely ends up inside an
  // SdkError<E2, R>.
  template <class F>
  auto map_service_error(F&& f) && {
    using E2 = std::decay_t<std::invoke_result_t<F, E&&>>;
    using Out = SdkError<E2, R>;
    return std::visit(
        [&](auto&& rec) -> Out {
          using T = std::decay_t<decltype(rec)>;
          if constexpr (std::is_same_v<T, ServiceError<E, R>>) {
            return ServiceError<E2, R>{std::forward<F>(f)(std::move(rec.source)), std::move(rec.raw)};
          } else {
            // None of the remaining records mentions E, so each fits the new type's constructors
            // unchanged.
            return Out(std::move(rec));
          }
        },
        std::move(v_));
  }

  std::optional<std::string_view> request_id()
      const requires std::is_same_v<R, ::klt_tamber_runtime_api::http::Response> {
    if (const auto* r = std::get_if<ResponseError<R>>(&v_)) return r->raw.request_id();
    if (const auto* s = std::get_if<ServiceError<E, R>>(&v_)) return s->raw.request_id();
    return std::nullopt;
  }

  std::string display() const override {
    // The numbers are positions in Variant, from 0 for ConstructionFailure to 4 for ServiceError.
    // Reordering the alternatives would silently change these texts and the names in debug_fmt.
    switch (v_.index()) {
      case 0:
        return "failed to construct request";
      case 1:
        return "request has timed out";
      case 2:
        return "dispatch failure";
      case 3:
        return "response error";
      default:
        return "service error";
    }
  }
  const base::Error* source() const override {
    return std::visit(
        [](const auto& rec) -> const base::Error* {
          using T = std::decay_t<decltype(rec)>;
          if constexpr (std::is_same_v<T, ServiceError<E, R>>) {
            // A service error type that does not derive from base::Error cannot be offered through
            // this interface, so the chain ends here with null.
            if constexpr (std::is_base_of_v<base::Error, E>) {
              return &rec.source;
            } else {
              return nullptr;
            }
          } else if constexpr (std::is_same_v<T, DispatchFailure>) {
            return &rec.source;
          } else {
            return rec.source.get();
          }
        },
        v_);
  }
  void debug_fmt(base::Formatter& f) const override {
    // Indexed by the variant's position, so the order must match Variant exactly.
    static constexpr std::string_view NAMES[] = {"ConstructionFailure", "TimeoutError", "DispatchFailure",
                                                 "ResponseError", "ServiceError"};
    std::visit([&](const auto& rec) { f.debug_tuple(NAMES[v_.index()]).field(rec).finish(); }, v_);
  }

 private:
  Variant v_;
};

}  // namespace klt_tamber_runtime_api::client::result
