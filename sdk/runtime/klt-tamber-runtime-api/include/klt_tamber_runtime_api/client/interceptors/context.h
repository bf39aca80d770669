#pragma once
// The state of one operation invocation: its input, request, checkpoint, response and outcome,
// moved through the phases by the orchestrator, and the views hooks see it through.

#include <optional>
#include <string_view>
#include <type_traits>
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

namespace detail {
// What the erased parts of an operation share: Self holds one Box (a value or an error box), made
// from a value and taken back by its type.
template <class Self, class Box>
class ErasedPart {
 public:
  template <class T>
  static Self erase(T v) {
    return Self(Box::new_(std::move(v)));
  }
  template <class T>
  base::Result<T, Self> downcast() && {
    auto r = std::move(box_).template downcast<T>();
    if (r) return std::move(*r);
    return base::Result<T, Self>(base::unexpect, Self(std::move(r).error()));
  }
  template <class T>
  const T* borrow_as() const {
    return box_.template downcast_ref<T>();
  }

 protected:
  explicit ErasedPart(Box b) : box_(std::move(b)) {}
  Box box_;
};

// An operation's input or output, erased; it cannot be copied. Tag names it (NAME).
template <class Tag>
class Erased : public ErasedPart<Erased<Tag>, TypeErasedBox> {
  using Base = ErasedPart<Erased<Tag>, TypeErasedBox>;

 public:
  template <class T>
  T* borrow_mut_as() {
    return this->box_.template downcast_mut<T>();
  }
  const TypeErasedBox& box() const { return this->box_; }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple(Tag::NAME).field(this->box_).finish(); }

 private:
  friend Base;
  explicit Erased(TypeErasedBox b) : Base(std::move(b)) {}
};
struct InputTag {
  static constexpr std::string_view NAME = "Input";
};
struct OutputTag {
  static constexpr std::string_view NAME = "Output";
};
}  // namespace detail

using Input = detail::Erased<detail::InputTag>;
using Output = detail::Erased<detail::OutputTag>;

// An operation's modelled error, erased. Transparent in a cause chain: display and source are those
// of the modelled error.
class Error : public base::Error, public detail::ErasedPart<Error, TypeErasedError> {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::interceptors::context::Error";

  std::string display() const override { return box_.display(); }
  const base::Error* source() const override { return box_.source(); }
  void debug_fmt(base::Formatter& f) const override { f.debug_tuple("Error").field(box_).finish(); }

 private:
  friend detail::ErasedPart<Error, TypeErasedError>;
  explicit Error(TypeErasedError e) : ErasedPart(std::move(e)) {}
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

// Views handed to hooks. Those of the hooks before deserialization give the part that must exist
// by then (absence is a bug in the orchestrator); the later ones give the whole context. A view of
// one part, read-only or writable, under the names hooks call.
template <class Part, bool MUTABLE>
class PartView {
  using Context = std::conditional_t<MUTABLE, InterceptorContext, const InterceptorContext>;
  using Request = ::klt_tamber_runtime_api::http::Request;
  using Response = ::klt_tamber_runtime_api::http::Response;

 public:
  explicit PartView(Context& c) : c_(c) {}

  const Input& input() const requires std::is_same_v<Part, Input> { return part(); }
  Input& input_mut() requires(MUTABLE&& std::is_same_v<Part, Input>) { return part_mut("input_mut"); }
  const Request& request() const requires std::is_same_v<Part, Request> { return part(); }
  Request& request_mut() requires(MUTABLE&& std::is_same_v<Part, Request>) { return part_mut("request_mut"); }
  const Response& response() const requires std::is_same_v<Part, Response> { return part(); }
  Response& response_mut() requires(MUTABLE&& std::is_same_v<Part, Response>) {
    return part_mut("response_mut");
  }

 private:
  static const Part* get(const InterceptorContext& c) {
    if constexpr (std::is_same_v<Part, Input>) {
      return c.input();
    } else if constexpr (std::is_same_v<Part, Request>) {
      return c.request();
    } else {
      return c.response();
    }
  }
  static Part* get_mut(InterceptorContext& c) {
    if constexpr (std::is_same_v<Part, Input>) {
      return c.input_mut();
    } else if constexpr (std::is_same_v<Part, Request>) {
      return c.request_mut();
    } else {
      return c.response_mut();
    }
  }
  static constexpr std::string_view NAME = std::is_same_v<Part, Input>     ? "input"
                                           : std::is_same_v<Part, Request> ? "request"
                                                                           : "response";
  const Part& part() const { return detail::expect(get(c_), NAME); }
  Part& part_mut(std::string_view accessor) { return detail::expect(get_mut(c_), accessor); }

  Context& c_;
};

using InputView = PartView<Input, false>;
using InputViewMut = PartView<Input, true>;
using RequestView = PartView<::klt_tamber_runtime_api::http::Request, false>;
using RequestViewMut = PartView<::klt_tamber_runtime_api::http::Request, true>;
using ResponseView = PartView<::klt_tamber_runtime_api::http::Response, false>;
using ResponseViewMut = PartView<::klt_tamber_runtime_api::http::Response, true>;

// A view of the whole context, read-only or writable; Tag tells the hooks' views apart.
template <class Tag, bool MUTABLE>
class WholeView {
  using Context = std::conditional_t<MUTABLE, InterceptorContext, const InterceptorContext>;

 public:
  explicit WholeView(Context& c) : c_(c) {}
  const InterceptorContext& whole_context() const { return c_; }
  InterceptorContext& whole_context_mut() requires MUTABLE { return c_; }

 private:
  Context& c_;
};

namespace detail {
struct OutcomeTag {};
struct FinalTag {};
}  // namespace detail

using OutcomeView = WholeView<detail::OutcomeTag, false>;
using FinalView = WholeView<detail::FinalTag, false>;
using FinalViewMut = WholeView<detail::FinalTag, true>;

}  // namespace klt_tamber_runtime_api::client::interceptors::context
