#pragma once
// The fluent builder of an operation: the input set member by member, then sent on the client it
// came from,
//
//   client.create_token().client_id("id").grant_type("refresh_token").send()
//
// A generated builder names one setter per input member; a list member's setter appends.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "klt_client_frame/client.h"
#include "klt_client_frame/operation.h"

namespace klt_client_frame::operation {

template <class Op, class Self>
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
    return operation::send<Op>(handle_, input_, over_);
  }

 protected:
  // A member takes the value (a text into a text or secret member), replacing any earlier one.
  template <class M, class V>
  Self& set(M Input::*member, V&& v) {
    auto& slot = input_.*member;
    if constexpr (std::is_same_v<std::decay_t<V>, M>) {
      slot = std::forward<V>(v);
    } else if constexpr (requires {
                           slot.has_value();
                           typename M::value_type;
                         }) {
      slot = typename M::value_type(std::forward<V>(v));
    } else {
      slot = M(std::forward<V>(v));
    }
    return self();
  }
  // A list member gets the value appended.
  template <class E, class V>
  Self& add(std::optional<std::vector<E>> Input::*member, V&& v) {
    auto& list = input_.*member;
    if (!list) list.emplace();
    list->push_back(E(std::forward<V>(v)));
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
