#pragma once
// A visitor made of lambdas: std::visit(base::Overload{[](const A&) {...}, [](const B&) {...}}, v).

namespace base {

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace base
