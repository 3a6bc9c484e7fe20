// One visitor from several lambdas, for std::visit:
//   std::visit(Overloaded{[](A&) {...}, [](B&) {...}}, variant);
#pragma once

namespace morvanta {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace morvanta
