#pragma once

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace quelmar::modbus {

// Wraps an error on its way into a Result, so that a value and an error of the same type can
// never be confused.
template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T>
inline constexpr bool is_err_v = false;
template <class E>
inline constexpr bool is_err_v<Err<E>> = true;

namespace detail {

// What every Result has, whether its success carries a value (S) or not (std::monostate).
template <class S, class E>
class ResultBase {
  public:
    template <class G>
    requires std::constructible_from<E, G> ResultBase(Err<G> failure)
        : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    bool ok() const noexcept { return has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    bool operator==(const ResultBase&) const = default;

  protected:
    template <class... Args>
    explicit ResultBase(std::in_place_index_t<0> tag, Args&&... args)
        : state_(tag, std::forward<Args>(args)...) {}

    std::variant<S, E> state_;
};

}  // namespace detail

// Either a value or an error, never both: the return type of every operation that can fail
// without throwing. Accessing the side that is not held throws std::bad_variant_access, so a
// misuse is loud instead of undefined.
template <class T, class E>
class [[nodiscard]] Result : public detail::ResultBase<T, E> {
    using Base = detail::ResultBase<T, E>;

  public:
    using Base::Base;

    template <class U = T>
    requires(!std::same_as<std::remove_cvref_t<U>, Result> && !is_err_v<std::remove_cvref_t<U>> &&
             std::constructible_from<T, U>) Result(U&& value)
        : Base(std::in_place_index<0>, std::forward<U>(value)) {}

    T& value() & { return std::get<0>(this->state_); }
    const T& value() const& { return std::get<0>(this->state_); }
    T&& value() && { return std::get<0>(std::move(this->state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    bool operator==(const Result&) const = default;
};

// Success carries nothing: default construction is success.
template <class E>
class [[nodiscard]] Result<void, E> : public detail::ResultBase<std::monostate, E> {
    using Base = detail::ResultBase<std::monostate, E>;

  public:
    using Base::Base;
    Result() : Base(std::in_place_index<0>) {}

    bool operator==(const Result&) const = default;
};

}  // namespace quelmar::modbus
