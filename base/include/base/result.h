/*
 * Holds either a value or an error in one return object, with checked access, chaining calls and
 * early-return macros. Errors enter through Unexpected, usually made by err(), which converts into
 * a Result whose error type can be built from it; plain values convert in directly. Callers test
 * has_value() and then read value() or error(); asking either for the side not held goes to
 * result_access_failed, which does not return. The chaining calls run their callable on one side
 * and carry the other over into the new Result. The void form stores just an optional error, and
 * the macros work on both forms through the same three calls.
 */
#pragma once
// Result<T, E>: the value-or-error return type used across the project. It follows the interface of
// C++23 std::expected (the subset the code uses) because g++ 12 has no <expected>.

#include <cstdlib>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace base {

// Wraps an error so that its type differs from a plain value's. That keeps `return x;` and `return
// err(x);` apart even when T and E are the same type, as in Result<std::string, std::string>.
template <class E>
class Unexpected {
 public:
  constexpr explicit Unexpected(const E& e) : error_(e) {}
  constexpr explicit Unexpected(E&& e) : error_(std::move(e)) {}
  template <class... Args>
  constexpr explicit Unexpected(std::in_place_t, Args&&... args) : error_(std::forward<Args>(args)...) {}

  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

// Deduces E by value, so an array argument becomes a pointer. The propagation macros rely on this
// deduction when they write ::base::Unexpected(...) without naming the error type.
template <class E>
Unexpected(E) -> Unexpected<E>;

// Short form at return sites: `return base::err(Error::NotFound{});`
template <class E>
constexpr Unexpected<std::decay_t<E>> err(E&& e) {
  // The decayed type means the error is stored by value, never as a reference to the caller's
  // object. For example err("bad") yields Unexpected<const char*>, which still converts into a
  // Result whose E is std::string.
  return Unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// Selects the constructors that build the error in place. The explicit default constructor stops a
// bare `{}` argument from turning into this tag.
struct UnexpectTag {
  explicit UnexpectTag() = default;
};
inline constexpr UnexpectTag unexpect{};

// Being noreturn, it lets the accessors dereference straight after their check without a fallback
// path.
[[noreturn]] void result_access_failed(const char* what) noexcept;

// Declared ahead of its definition because the is_result specialization below has to name it.
template <class T, class E>
class [[nodiscard]] Result;

namespace detail {
// Tells whether a type is some Result. The implicit value constructor uses it to step aside, so
// that a Result of other types is converted side by side instead of being taken as a value.
template <class R>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};
}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result {
  // std::variant cannot hold a reference; return a pointer or std::reference_wrapper instead.
  static_assert(!std::is_reference_v<T>, "Result<T&, E> is not supported");

 public:
  using value_type = T;
  using error_type = E;
  template <class U>
  using rebind = Result<U, E>;

  // A default Result is a success holding a value-initialized T, so Result<int, E>() holds 0.
  constexpr Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  constexpr Result(const Result&) = default;
  // Moving is noexcept only if it is for both T and E, since either may be held. Containers such
  // as std::vector look at this to choose between moving and copying when they grow.
  constexpr Result(Result&&) noexcept(
      std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_constructible_v<E>) = default;
  constexpr Result& operator=(const Result&) = default;
  constexpr Result& operator=(Result&&) = default;

  // Lets `return value;` work. The constraint asks for constructible, not convertible, so even an
  // explicit constructor of T is used implicitly here. The excluded types have constructors of
  // their own.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
           !detail::is_result<std::remove_cvref_t<U>>::value) constexpr Result(U&& v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}

  template <class G>
  requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& e) : v_(std::in_place_index<1>, e.error()) {}
  template <class G>
  requires std::is_constructible_v<E, G&&>
  constexpr Result(Unexpected<G>&& e) : v_(std::in_place_index<1>, std::move(e).error()) {}

  // Builds the value directly from the arguments. This is also the way to store a value that is
  // itself a Result, which the implicit constructor refuses.
  template <class... Args>
  constexpr explicit Result(std::in_place_t, Args&&... args)
      : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
  template <class... Args>
  constexpr explicit Result(UnexpectTag, Args&&... args)
      : v_(std::in_place_index<1>, std::forward<Args>(args)...) {}

  // Converting from a Result with compatible value and error types.
  template <class U, class G>
  requires(!std::is_same_v<Result<U, G>, Result> && std::is_constructible_v<T, U&&> &&
           std::is_constructible_v<E, G&&>) constexpr Result(Result<U, G>&& other)
      : v_(other.has_value() ? V(std::in_place_index<0>, std::move(*other))
                             : V(std::in_place_index<1>, std::move(other).error())) {}

  // Index 0 is the value and index 1 the error; the constructors and accessors all depend on that
  // order.
  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & {
    if (!has_value()) result_access_failed("value() on an error Result");
    return *std::get_if<0>(&v_);
  }
  constexpr const T& value() const& {
    if (!has_value()) result_access_failed("value() on an error Result");
    return *std::get_if<0>(&v_);
  }
  // Inside the body *this is an lvalue, so value() picks the & overload: the check still runs and
  // there is no recursion.
  constexpr T&& value() && { return std::move(value()); }

  constexpr E& error() & {
    if (has_value()) result_access_failed("error() on a value Result");
    return *std::get_if<1>(&v_);
  }
  constexpr const E& error() const& {
    if (has_value()) result_access_failed("error() on a value Result");
    return *std::get_if<1>(&v_);
  }
  constexpr E&& error() && { return std::move(error()); }

  // Checked like value(), unlike std::expected, where dereferencing an error is undefined
  // behaviour.
  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(value()); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    // The fallback is converted to T only on an error, but the caller's argument expression is
    // evaluated either way.
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  constexpr T value_or(U&& fallback) && {
    return has_value() ? std::move(value()) : static_cast<T>(std::forward<U>(fallback));
  }

  template <class... Args>
  constexpr T& emplace(Args&&... args) {
    // Replaces whatever is held, so an error Result becomes a value Result.
    return v_.template emplace<0>(std::forward<Args>(args)...);
  }

  // On a non-const lvalue the callable receives T& and may change the held value in place; the
  // other overloads pass const T& or T&&.
  template <class F>
  constexpr auto and_then(F&& f) & {
    return and_then_impl(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto and_then(F&& f) const& {
    return and_then_impl(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto and_then(F&& f) && {
    return and_then_impl(std::move(*this), std::forward<F>(f));
  }

  template <class F>
  constexpr auto transform(F&& f) const& {
    return transform_impl(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform(F&& f) && {
    return transform_impl(std::move(*this), std::forward<F>(f));
  }

  template <class F>
  constexpr auto or_else(F&& f) const& {
    using R = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    // The callable must return a Result type, because a held value is rebuilt as that same type R.
    // Its value type must therefore be constructible from T, while its error type may differ.
    return has_value() ? R(std::in_place, value()) : std::invoke(std::forward<F>(f), error());
  }
  template <class F>
  constexpr auto or_else(F&& f) && {
    using R = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    return has_value() ? R(std::in_place, std::move(value()))
                       : std::invoke(std::forward<F>(f), std::move(error()));
  }

  template <class F>
  constexpr auto transform_error(F&& f) const& {
    using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    // Only the error type changes, to whatever the callable returns; a held value is carried over
    // and the callable is not run.
    return has_value() ? Result<T, G>(std::in_place, value())
                       : Result<T, G>(unexpect, std::invoke(std::forward<F>(f), error()));
  }
  template <class F>
  constexpr auto transform_error(F&& f) && {
    using G = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    return has_value() ? Result<T, G>(std::in_place, std::move(value()))
                       : Result<T, G>(unexpect, std::invoke(std::forward<F>(f), std::move(error())));
  }

  friend constexpr bool operator==(const Result& a, const Result& b) requires
      requires(const T& t, const E& e) {
    { t == t } -> std::convertible_to<bool>;
    { e == e } -> std::convertible_to<bool>;
  }
  { return a.v_ == b.v_; }

 private:
  using V = std::variant<T, E>;

  // Shared by the overloads: Self carries constness and value category, so the callable and the
  // error get a copy or a move to match.
  template <class Self, class F>
  static constexpr auto and_then_impl(Self&& self, F&& f) {
    using R = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    if (self.has_value()) return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    // R has to be a Result whose error type can be built from E, since the error is passed on
    // without calling f.
    return R(unexpect, std::forward<Self>(self).error());
  }
  template <class Self, class F>
  static constexpr auto transform_impl(Self&& self, F&& f) {
    using U = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    // A void result cannot be stored in the variant, so the callable is run for its effect and an
    // empty success returned.
    if constexpr (std::is_void_v<U>) {
      if (!self.has_value()) return Result<void, E>(unexpect, std::forward<Self>(self).error());
      std::invoke(std::forward<F>(f), *std::forward<Self>(self));
      return Result<void, E>();
    } else {
      if (!self.has_value()) return Result<U, E>(unexpect, std::forward<Self>(self).error());
      // The in-place tag keeps a Result returned by the callable nested as the value. To flatten
      // it, use and_then.
      return Result<U, E>(std::in_place, std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
    }
  }

  // Addressed by index rather than by type, which is what allows T and E to be the same.
  V v_;
};

// The success side has nothing to store, so the error alone decides the state: an empty optional
// means success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr Result() noexcept = default;
  constexpr explicit Result(std::in_place_t) noexcept {}
  template <class G>
  requires std::is_constructible_v<E, const G&>
  constexpr Result(const Unexpected<G>& e) : e_(std::in_place, e.error()) {}
  template <class G>
  requires std::is_constructible_v<E, G&&>
  constexpr Result(Unexpected<G>&& e) : e_(std::in_place, std::move(e).error()) {}
  template <class... Args>
  constexpr explicit Result(UnexpectTag, Args&&... args) : e_(std::in_place, std::forward<Args>(args)...) {}
  template <class G>
  requires(!std::is_same_v<G, E> &&
           std::is_constructible_v<E, G&&>) constexpr Result(Result<void, G>&& other) {
    // On success nothing is stored, so e_ stays empty and the new Result is a success too.
    if (!other.has_value()) e_.emplace(std::move(other).error());
  }

  constexpr bool has_value() const noexcept { return !e_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const {
    if (!has_value()) result_access_failed("value() on an error Result");
  }
  // Does nothing and does not check, unlike value(); it lets generic code dereference either form.
  constexpr void operator*() const noexcept {}

  constexpr E& error() & {
    if (has_value()) result_access_failed("error() on a value Result");
    return *e_;
  }
  constexpr const E& error() const& {
    if (has_value()) result_access_failed("error() on a value Result");
    return *e_;
  }
  constexpr E&& error() && { return std::move(error()); }

  template <class F>
  constexpr auto and_then(F&& f) const& {
    using R = std::remove_cvref_t<std::invoke_result_t<F>>;
    if (has_value()) return std::invoke(std::forward<F>(f));
    return R(unexpect, error());
  }
  template <class F>
  constexpr auto and_then(F&& f) && {
    using R = std::remove_cvref_t<std::invoke_result_t<F>>;
    if (has_value()) return std::invoke(std::forward<F>(f));
    return R(unexpect, std::move(error()));
  }
  template <class F>
  constexpr auto transform(F&& f) const& {
    using U = std::remove_cvref_t<std::invoke_result_t<F>>;
    // The sole overload is const&, so the error is copied even from a temporary Result.
    if (!has_value()) return Result<U, E>(unexpect, error());
    if constexpr (std::is_void_v<U>) {
      std::invoke(std::forward<F>(f));
      return Result<void, E>();
    } else {
      return Result<U, E>(std::in_place, std::invoke(std::forward<F>(f)));
    }
  }
  template <class F>
  constexpr auto transform_error(F&& f) const& {
    using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    return has_value() ? Result<void, G>()
                       : Result<void, G>(unexpect, std::invoke(std::forward<F>(f), error()));
  }
  template <class F>
  constexpr auto transform_error(F&& f) && {
    using G = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    return has_value() ? Result<void, G>()
                       : Result<void, G>(unexpect, std::invoke(std::forward<F>(f), std::move(error())));
  }
  // Callable on rvalues only: a named Result has to be passed through std::move first.
  template <class F>
  constexpr auto or_else(F&& f) && {
    using R = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    // Success is returned as a default-constructed R, so the callable should return a Result<void,
    // G>.
    return has_value() ? R() : std::invoke(std::forward<F>(f), std::move(error()));
  }

  // Two successes are equal, a success and an error are not, and two errors compare by E's own ==.
  friend constexpr bool operator==(const Result& a, const Result& b) requires requires(const E& e) {
    { e == e } -> std::convertible_to<bool>;
  }
  { return a.e_ == b.e_; }

 private:
  std::optional<E> e_;
};

}  // namespace base

// Propagation: evaluates a Result expression; on error returns its error from the enclosing function
// (converted to that function's error type), otherwise yields the value. Statement expressions are a
// GNU extension that both g++ and clang support.
#define BASE_TRY(expr) BASE_TRY_IMPL_(expr, return, BASE_TRY_NAME_(__COUNTER__))

// The same for coroutines returning an awaitable of Result.
#define BASE_CO_TRY(expr) BASE_TRY_IMPL_(expr, co_return, BASE_TRY_NAME_(__COUNTER__))

// Like BASE_TRY, but maps the error through `map` (a callable) before returning it.
#define BASE_TRY_MAP(expr, map) BASE_TRY_MAP_IMPL_(expr, map, BASE_TRY_NAME_(__COUNTER__))

// Each expansion names its temporary apart, so a BASE_TRY nested in another's argument does not
// shadow the outer one.
#define BASE_TRY_CAT_(a, b) a##b
// The extra step lets __COUNTER__ expand before ## joins it, giving a name such as
// base_try_result_7 instead of one ending in the macro's own name.
#define BASE_TRY_NAME_(n) BASE_TRY_CAT_(base_try_result_, n)
// The expression is evaluated once and bound by auto&&. Given a named Result, the macro therefore
// moves the value or error out of that variable. The last statement is the value of the whole
// expression, handed out by value, so it does not dangle when the temporary dies; for a void
// Result it is void.
#define BASE_TRY_IMPL_(expr, ret, name)                                     \
  ({                                                                        \
    auto&& name = (expr);                                                   \
    if (!name.has_value()) ret ::base::Unexpected(std::move(name).error()); \
    std::move(name).value();                                                \
  })
// The callable runs only on an error, and what it returns is wrapped again for the enclosing
// function's Result. It uses a plain return, so it does not fit a coroutine.
#define BASE_TRY_MAP_IMPL_(expr, map, name)                                           \
  ({                                                                                  \
    auto&& name = (expr);                                                             \
    if (!name.has_value()) return ::base::Unexpected((map)(std::move(name).error())); \
    std::move(name).value();                                                          \
  })
