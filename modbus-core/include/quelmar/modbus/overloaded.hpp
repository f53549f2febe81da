#pragma once

namespace quelmar::modbus {

// A visitor built from lambdas, one per alternative: std::visit(Overloaded{...}, v).
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out for clang 14, which does not deduce aggregate template arguments by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace quelmar::modbus
