#pragma once
// The state of one operation invocation: its input, request, checkpoint, response and outcome,
// moved through the phases by the orchestrator, and the views hooks see it through.

#include <optional>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/error.h"
#include "base/fatal.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/client/interceptors/context/phase.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/result.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/type_erasure.h"

namespace klt_tamber_runtime_api::client::interceptors::context {

using klt_tamber_types::type_erasure::TypeErasedBox;
using klt_tamber_types::type_erasure::TypeErasedError;

inline constexpr std::string_view TARGET = "klt_tamber_runtime_api::client::interceptors::context";

// An operation's input, erased; it cannot be copied.
class Input {
 public:
  template <class T>
  static Input erase(T v) {
    return Input(TypeErasedBox::new_(std::move(v)));
  }
  template <class T>
  base::Result<T, Input> downcast() && {
    auto r = std::move(box_).downcast<T>();
    if (r) return std::move(*r);
    return base::Result<T, Input>(base::unexpect, Input(std::move(r).error()));
  }
  template <class T>
  const T* borrow_as() const {
    return box_.downcast_ref<T>();
  }
  template <class T>
  T* borrow_mut_as() {
    return box_.downcast_mut<T>();
  }
  const TypeErasedBox& box() const { return box_; }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Input").field(box_).finish(); }

 private:
  explicit Input(TypeErasedBox b) : box_(std::move(b)) {}
  TypeErasedBox box_;
};

class Output {
 public:
  template <class T>
  static Output erase(T v) {
    return Output(TypeErasedBox::new_(std::move(v)));
  }
  template <class T>
  base::Result<T, Output> downcast() && {
    auto r = std::move(box_).downcast<T>();
    if (r) return std::move(*r);
    return base::Result<T, Output>(base::unexpect, Output(std::move(r).error()));
  }
  template <class T>
  const T* borrow_as() const {
    return box_.downcast_ref<T>();
  }
  template <class T>
  T* borrow_mut_as() {
    return box_.downcast_mut<T>();
  }
  const TypeErasedBox& box() const { return box_; }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Output").field(box_).finish(); }

 private:
  explicit Output(TypeErasedBox b) : box_(std::move(b)) {}
  TypeErasedBox box_;
};

// An operation's modelled error, erased. Transparent in a cause chain: display and source are those
// of the modelled error.
class Error : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::interceptors::context::Error";

  template <class T>
  static Error erase(T v) {
    return Error(TypeErasedError::new_(std::move(v)));
  }
  template <class T>
  base::Result<T, Error> downcast() && {
    auto r = std::move(err_).downcast<T>();
    if (r) return std::move(*r);
    return base::Result<T, Error>(base::unexpect, Error(std::move(r).error()));
  }
  template <class T>
  const T* borrow_as() const {
    return err_.downcast_ref<T>();
  }
  std::string display() const override { return err_.display(); }
  const base::Error* source() const override { return err_.source(); }
  void debug_fmt(base::Formatter& f) const override { f.debug_tuple("Error").field(err_).finish(); }

 private:
  explicit Error(TypeErasedError e) : err_(std::move(e)) {}
  TypeErasedError err_;
};

using OrchestratorError = orchestrator::OrchestratorError<Error>;
using OutputOrError = base::Result<Output, OrchestratorError>;
using SdkError = result::SdkError<Error, ::klt_tamber_runtime_api::http::Response>;

// NoCheckpoint: the request cannot be sent again; FirstAttempt: nothing to restore; Rewound: the
// checkpoint is back in place.
enum class RewindOutcome { NoCheckpoint, FirstAttempt, Rewound };
inline void debug_fmt(base::Formatter& f, RewindOutcome r) {
  f.write(r == RewindOutcome::NoCheckpoint   ? "NoCheckpoint"
          : r == RewindOutcome::FirstAttempt ? "FirstAttempt"
                                             : "Rewound");
}

class InterceptorContext {
 public:
  explicit InterceptorContext(Input input) : input_(std::move(input)) {}
  InterceptorContext(InterceptorContext&&) noexcept = default;
  InterceptorContext& operator=(InterceptorContext&&) noexcept = default;

  Phase phase() const { return phase_; }
  bool attempt_started() const { return attempt_started_; }

  const Input* input() const { return input_ ? &*input_ : nullptr; }
  Input* input_mut() { return input_ ? &*input_ : nullptr; }
  std::optional<Input> extract_input() { return std::exchange(input_, std::nullopt); }

  const ::klt_tamber_runtime_api::http::Request* request() const { return request_ ? &*request_ : nullptr; }
  ::klt_tamber_runtime_api::http::Request* request_mut() { return request_ ? &*request_ : nullptr; }
  void store_request(::klt_tamber_runtime_api::http::Request r) { request_ = std::move(r); }
  std::optional<::klt_tamber_runtime_api::http::Request> extract_request() {
    return std::exchange(request_, std::nullopt);
  }
  const ::klt_tamber_runtime_api::http::Request* request_checkpoint() const {
    return checkpoint_ ? &*checkpoint_ : nullptr;
  }

  const ::klt_tamber_runtime_api::http::Response* response() const {
    return response_ ? &*response_ : nullptr;
  }
  ::klt_tamber_runtime_api::http::Response* response_mut() { return response_ ? &*response_ : nullptr; }
  void store_response(::klt_tamber_runtime_api::http::Response r) { response_ = std::move(r); }

  const OutputOrError* output_or_error() const { return outcome_ ? &*outcome_ : nullptr; }
  OutputOrError* output_or_error_mut() { return outcome_ ? &*outcome_ : nullptr; }
  void store_output_or_error(OutputOrError o) { outcome_ = std::move(o); }
  bool is_failed() const { return outcome_ && !outcome_->has_value(); }

  void enter_serialization_phase();
  void enter_before_transmit_phase();
  void enter_transmit_phase();
  void enter_before_deserialization_phase();
  void enter_deserialization_phase();
  void enter_after_deserialization_phase();

  void save_checkpoint();
  RewindOutcome rewind();
  void fail(OrchestratorError error);
  base::Result<Output, SdkError> finalize() &&;

 private:
  std::optional<Input> input_;
  std::optional<::klt_tamber_runtime_api::http::Request> request_;
  std::optional<::klt_tamber_runtime_api::http::Request> checkpoint_;
  std::optional<::klt_tamber_runtime_api::http::Response> response_;
  std::optional<OutputOrError> outcome_;
  Phase phase_ = Phase::BeforeSerialization;
  bool attempt_started_ = false;
};

namespace detail {
[[noreturn]] void missing_part(std::string_view accessor);
template <class T>
T& expect(T* p, std::string_view accessor) {
  if (p == nullptr) missing_part(accessor);
  return *p;
}
}  // namespace detail

// Views handed to hooks. Those of the hooks before deserialization return the part that must exist
// by then (absence is a bug in the orchestrator); the later ones give the whole context.
class InputView {
 public:
  explicit InputView(const InterceptorContext& c) : c_(c) {}
  const Input& input() const { return detail::expect(c_.input(), "input"); }

 private:
  const InterceptorContext& c_;
};
class InputViewMut {
 public:
  explicit InputViewMut(InterceptorContext& c) : c_(c) {}
  const Input& input() const {
    return detail::expect(static_cast<const InterceptorContext&>(c_).input(), "input");
  }
  Input& input_mut() { return detail::expect(c_.input_mut(), "input_mut"); }

 private:
  InterceptorContext& c_;
};
class RequestView {
 public:
  explicit RequestView(const InterceptorContext& c) : c_(c) {}
  const ::klt_tamber_runtime_api::http::Request& request() const {
    return detail::expect(c_.request(), "request");
  }

 private:
  const InterceptorContext& c_;
};
class RequestViewMut {
 public:
  explicit RequestViewMut(InterceptorContext& c) : c_(c) {}
  const ::klt_tamber_runtime_api::http::Request& request() const {
    return detail::expect(static_cast<const InterceptorContext&>(c_).request(), "request");
  }
  ::klt_tamber_runtime_api::http::Request& request_mut() {
    return detail::expect(c_.request_mut(), "request_mut");
  }

 private:
  InterceptorContext& c_;
};
class ResponseView {
 public:
  explicit ResponseView(const InterceptorContext& c) : c_(c) {}
  const ::klt_tamber_runtime_api::http::Response& response() const {
    return detail::expect(c_.response(), "response");
  }

 private:
  const InterceptorContext& c_;
};
class ResponseViewMut {
 public:
  explicit ResponseViewMut(InterceptorContext& c) : c_(c) {}
  const ::klt_tamber_runtime_api::http::Response& response() const {
    return detail::expect(static_cast<const InterceptorContext&>(c_).response(), "response");
  }
  ::klt_tamber_runtime_api::http::Response& response_mut() {
    return detail::expect(c_.response_mut(), "response_mut");
  }

 private:
  InterceptorContext& c_;
};
class OutcomeView {
 public:
  explicit OutcomeView(const InterceptorContext& c) : c_(c) {}
  const InterceptorContext& whole_context() const { return c_; }

 private:
  const InterceptorContext& c_;
};
class FinalView {
 public:
  explicit FinalView(const InterceptorContext& c) : c_(c) {}
  const InterceptorContext& whole_context() const { return c_; }

 private:
  const InterceptorContext& c_;
};
class FinalViewMut {
 public:
  explicit FinalViewMut(InterceptorContext& c) : c_(c) {}
  const InterceptorContext& whole_context() const { return c_; }
  InterceptorContext& whole_context_mut() { return c_; }

 private:
  InterceptorContext& c_;
};

}  // namespace klt_tamber_runtime_api::client::interceptors::context
