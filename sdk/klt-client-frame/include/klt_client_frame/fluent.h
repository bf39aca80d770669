#pragma once
// What every operation record and fluent builder share, written once. A service declares an
// operation as
//
//   struct CreateToken : klt_client_frame::operation::Shape<CreateToken, In, Out> {
//     static constexpr std::string_view NAME = ..., ERROR_TYPE_PATH = ...;
//     static base::Result<Request, base::BoxError> serialize(const Input&);
//     static base::Result<Output, Error> read_output(const Response&);
//     static Error read_error(const Response&);
//   };
//
// and its fluent builder as a FluentBuilder with one setter per input member:
//
//   client.create_token().client_id("id").grant_type("refresh_token").send()

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/errors.h"
#include "klt_client_frame/operation.h"

namespace klt_client_frame::operation {

template <class Self, class In, class Out, bool Signed = false>
struct Shape {
  using Input = In;
  using Output = Out;
  using Error = errors::OperationError<Self>;
  static constexpr bool SIGNED = Signed;
};

// The input of one call of Op, set member by member, then sent on the client it came from.
// Self is the operation's own builder, which names the setters.
template <class Op, class Traits, class Self>
class FluentBuilder {
 public:
  using Input = typename Op::Input;
  using Output = typename Op::Output;

  explicit FluentBuilder(std::shared_ptr<const client::Handle> handle) : handle_(std::move(handle)) {}

  // Settings for this call only, above the client's.
  Self& config_override(client::Builder b) & {
    over_ = std::move(b).build();
    return self();
  }
  Self&& config_override(client::Builder b) && { return std::move(config_override(std::move(b))); }

  const Input& as_input() const { return input_; }

  // The inputs have no required members, so building one never fails.
  base::Task<base::Result<Output, SdkError<Op>>> send() const {
    return operation::send<Op, Traits>(handle_, input_, over_);
  }

 protected:
  // The setters: text into a text or secret member (replacing it), text appended to a list.
  template <class T>
  Self& set(std::optional<T> Input::*member, std::string v) {
    input_.*member = T(std::move(v));
    return self();
  }
  Self& add(std::optional<std::vector<std::string>> Input::*member, std::string v) {
    auto& list = input_.*member;
    if (!list) list.emplace();
    list->push_back(std::move(v));
    return self();
  }
  template <class T>
  Self& put(T Input::*member, T v) {
    input_.*member = std::move(v);
    return self();
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }

  std::shared_ptr<const client::Handle> handle_;
  Input input_;
  std::optional<client::Config> over_;
};

}  // namespace klt_client_frame::operation

namespace klt_client_frame::exports {
using operation::service_error;
template <class Op>
using SdkError = operation::SdkError<Op>;
}  // namespace klt_client_frame::exports
