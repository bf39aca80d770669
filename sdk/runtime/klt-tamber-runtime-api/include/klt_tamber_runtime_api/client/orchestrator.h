/*
 * Carries the failure of a running operation as one of six kinds until the call ends, then turns
 * it into the SdkError the caller sees. Named constructors wrap the cause, map_operation_error can
 * change the operation's own error type on the way, and into_sdk_error consumes the value together
 * with the phase reached and the response, if there is one. The small types after it are values
 * with a TYPE_PATH: the operation's names, the state of the request body, and two markers without
 * fields whose presence alone is the message.
 */
#pragma once
// The error recorded while an operation runs, and its conversion by phase into the caller's
// SdkError; the operation's names carried in the bag.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "base/fatal.h"
#include "klt_tamber_runtime_api/client/interceptors/context/phase.h"
#include "klt_tamber_runtime_api/client/interceptors/error.h"
#include "klt_tamber_runtime_api/client/result.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/bytes.h"

namespace klt_tamber_runtime_api::client::orchestrator {

using base::BoxError;
using interceptors::context::Phase;
using interceptors::error::InterceptorError;
using result::ConnectorError;
using result::SdkError;

// E is the operation's own error type. The other five kinds hold their cause in a form that does
// not depend on E, which is what lets map_operation_error swap the type without touching them.
template <class E>
class OrchestratorError {
 public:
  struct Interceptor {
    InterceptorError source;
  };
  struct Operation {
    E err;
  };
  struct Timeout {
    BoxError source;
  };
  struct Connector {
    ConnectorError source;
  };
  struct Response {
    BoxError source;
  };
  struct Other {
    BoxError source;
  };
  using Kind = std::variant<Interceptor, Operation, Timeout, Connector, Response, Other>;

  static OrchestratorError interceptor(InterceptorError e) {
    return OrchestratorError(Interceptor{std::move(e)});
  }
  static OrchestratorError operation(E e) { return OrchestratorError(Operation{std::move(e)}); }
  static OrchestratorError timeout(BoxError e) { return OrchestratorError(Timeout{std::move(e)}); }
  static OrchestratorError connector(ConnectorError e) { return OrchestratorError(Connector{std::move(e)}); }
  static OrchestratorError response(BoxError e) { return OrchestratorError(Response{std::move(e)}); }
  static OrchestratorError other(BoxError e) { return OrchestratorError(Other{std::move(e)}); }
  // Wraps plain text in a base::StringError so that it travels as a boxed cause like the rest;
  // other("no region") becomes an Other whose source is that text.
  static OrchestratorError other(std::string message) {
    return other(BoxError(base::StringError(std::move(message))));
  }

  const Kind& kind() const { return kind_; }
  // Null when the error is of another kind. The pointer refers into this object and is good only
  // as long as the object is.
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind_);
  }

  // Consumes the error and rebuilds it with the type that f returns. f runs only for Operation;
  // every other kind moves its source across unchanged, so f must not be relied on for side
  // effects.
  template <class F>
  auto map_operation_error(F&& f) && {
    using E2 = std::decay_t<std::invoke_result_t<F, E&&>>;
    using Out = OrchestratorError<E2>;
    return std::visit(
        [&](auto&& k) -> Out {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Operation>) {
            return Out::operation(std::forward<F>(f)(std::move(k.err)));
          } else if constexpr (std::is_same_v<K, Interceptor>) {
            return Out::interceptor(std::move(k.source));
          } else if constexpr (std::is_same_v<K, Timeout>) {
            return Out::timeout(std::move(k.source));
          } else if constexpr (std::is_same_v<K, Connector>) {
            return Out::connector(std::move(k.source));
          } else if constexpr (std::is_same_v<K, Response>) {
            return Out::response(std::move(k.source));
          } else {
            // Other is the one kind left here. A kind added to the variant later would also fall
            // into this branch, so it needs its own case above.
            return Out::other(std::move(k.source));
          }
        },
        std::move(kind_));
  }

  // Chooses the caller's error from the kind and the phase the context stood in.
  SdkError<E, ::klt_tamber_runtime_api::http::Response> into_sdk_error(
      Phase phase, std::optional<::klt_tamber_runtime_api::http::Response> response) && {
    using Sdk = SdkError<E, ::klt_tamber_runtime_api::http::Response>;
    // The phases fall into three groups: these two, where the request is still being built, the
    // two transmit phases, and all the rest, in which a response must already exist.
    const bool construction = phase == Phase::BeforeSerialization || phase == Phase::Serialization;
    const bool transmit = phase == Phase::BeforeTransmit || phase == Phase::Transmit;
    // Used only where the kind or the phase implies a response. A missing one is fatal rather than
    // a reportable error, so the caller must pass the response for Operation and Response, and for
    // Interceptor and Other once the phase is past transmit.
    auto take_response = [&](std::string_view missing) -> ::klt_tamber_runtime_api::http::Response {
      if (!response) base::fatal(missing);
      return std::move(*response);
    };
    return std::visit(
        [&](auto&& k) -> Sdk {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Interceptor> || std::is_same_v<K, Other>) {
            // Filled from either kind so that both share the phase rules below. An interceptor's
            // error is boxed whole and stays a layer of its own in the cause chain.
            BoxError source;
            if constexpr (std::is_same_v<K, Interceptor>) {
              source = BoxError(std::move(k.source));
            } else {
              source = std::move(k.source);
            }
            // A response passed in for these phases is ignored, because the record for a
            // construction failure has no place for one.
            if (construction) return Sdk::construction_failure(std::move(source));
            if (transmit) {
              if constexpr (std::is_same_v<K, Other>) {
                // A ConnectorError may arrive boxed as Other. Finding it here keeps its kind and
                // connection status: an Io error stays Io, while the wrapping below would make it
                // Other with no retry kind. It is copied because the downcast gives only a const
                // pointer into the box.
                if (const auto* ce = source.template downcast<ConnectorError>()) {
                  return Sdk::dispatch_failure(ConnectorError(*ce));
                }
              }
              // While transmitting, a response may or may not have arrived. With one the failure
              // is a response error and keeps it; without one it counts as a dispatch failure.
              if (response) return Sdk::response_error(std::move(source), std::move(*response));
              return Sdk::dispatch_failure(ConnectorError::other_error(std::move(source), std::nullopt));
            }
            return Sdk::response_error(std::move(source), take_response("phase has a response"));
          } else if constexpr (std::is_same_v<K, Operation>) {
            // From here on the phase plays no part and the kind alone decides. A Timeout raised
            // during Serialization, for example, is still reported as a timeout error and not as a
            // construction failure.
            return Sdk::service_error(std::move(k.err), take_response("phase has a response"));
          } else if constexpr (std::is_same_v<K, Timeout>) {
            return Sdk::timeout_error(std::move(k.source));
          } else if constexpr (std::is_same_v<K, Connector>) {
            return Sdk::dispatch_failure(std::move(k.source));
          } else {
            return Sdk::response_error(std::move(k.source),
                                       take_response("a response error must carry a response"));
          }
        },
        std::move(kind_));
  }

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("OrchestratorError")
        .field_with("kind",
                    [&](base::Formatter& ff) {
                      std::visit(
                          [&](const auto& k) {
                            using K = std::decay_t<decltype(k)>;
                            // Operation needs its own branch because its field is err, not source.
                            // The error type E must be printable by the Formatter for this to
                            // compile.
                            if constexpr (std::is_same_v<K, Operation>) {
                              ff.debug_struct("Operation").field("err", k.err).finish();
                            } else {
                              ff.debug_struct(kind_name<K>()).field("source", k.source).finish();
                            }
                          },
                          kind_);
                    })
        .finish();
  }

 private:
  // Falls through to "Other" for a type without a case. Operation has none here because debug_fmt
  // deals with it before asking for a name.
  template <class K>
  static constexpr std::string_view kind_name() {
    if constexpr (std::is_same_v<K, Interceptor>) return "Interceptor";
    if constexpr (std::is_same_v<K, Timeout>) return "Timeout";
    if constexpr (std::is_same_v<K, Connector>) return "Connector";
    if constexpr (std::is_same_v<K, Response>) return "Response";
    return "Other";
  }
  // Private, so a kind is chosen through the static functions. map_operation_error has to use them
  // too, since OrchestratorError<E2> is a separate class whose private constructor is out of
  // reach.
  explicit OrchestratorError(Kind k) : kind_(std::move(k)) {}
  Kind kind_;
};

// The running operation's names, for measurements.
class Metadata {
 public:
  // Written out by hand, so it does not follow a rename of the class or its namespace.
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime_api::client::orchestrator::Metadata";
  Metadata(std::string operation, std::string service)
      : operation_(std::move(operation)), service_(std::move(service)) {}
  const std::string& operation() const { return operation_; }
  const std::string& service() const { return service_; }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Metadata").field("operation", operation_).field("service", service_).finish();
  }

 private:
  std::string operation_;
  std::string service_;
};

// Whether the request body is read into memory before the first attempt (for signers that hash
// it). Only the orchestrator stores Loaded.
class LoadedRequestBody {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::orchestrator::LoadedRequestBody";
  // The empty bytes are only a filler in this state and in Requested. bytes() hides them, so a
  // loaded body of zero length is still told apart from a body that was not loaded.
  static LoadedRequestBody not_needed() { return LoadedRequestBody(Kind::NotNeeded, {}); }
  static LoadedRequestBody requested() { return LoadedRequestBody(Kind::Requested, {}); }
  // Takes over the bytes. From then on is_requested() is false, so code that checks it does not
  // load the body a second time.
  static LoadedRequestBody loaded(klt_tamber_types::Bytes bytes) {
    return LoadedRequestBody(Kind::Loaded, std::move(bytes));
  }
  bool is_requested() const { return kind_ == Kind::Requested; }
  // The body when loaded.
  const klt_tamber_types::Bytes* bytes() const { return kind_ == Kind::Loaded ? &bytes_ : nullptr; }
  void debug_fmt(base::Formatter& f) const {
    if (kind_ == Kind::NotNeeded) {
      f.write("NotNeeded");
    } else if (kind_ == Kind::Requested) {
      f.write("Requested");
    } else {
      f.debug_tuple("Loaded").field(bytes_).finish();
    }
  }

 private:
  enum class Kind { NotNeeded, Requested, Loaded };
  LoadedRequestBody(Kind k, klt_tamber_types::Bytes b) : kind_(k), bytes_(std::move(b)) {}
  // Decides alone whether bytes_ has a meaning; read the body through bytes(), which checks this
  // first.
  Kind kind_;
  klt_tamber_types::Bytes bytes_;
};

// Set by operations whose bodies carry credentials or tokens: their bodies reach the trace log only
// when LOG_SENSITIVE_BODIES is "true".
struct SensitiveOutput {
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::orchestrator::SensitiveOutput";
  void debug_fmt(base::Formatter& f) const { f.write("SensitiveOutput"); }
};

// Set by clients whose endpoint is resolved after the identity, with the identity in the endpoint
// parameters; without it the auth step resolves the endpoint while it picks a scheme.
struct AuthSchemeAndEndpointOrchestrationV2 {
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::orchestrator::AuthSchemeAndEndpointOrchestrationV2";
  void debug_fmt(base::Formatter& f) const { f.write("AuthSchemeAndEndpointOrchestrationV2"); }
};

}  // namespace klt_tamber_runtime_api::client::orchestrator
