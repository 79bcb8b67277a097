// A small value-or-error type: failures travel as values, never as exceptions.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// Marks a value as a failure, so that Result can tell it from a success even where T and E are the
// same type.
template <typename E>
struct Err {
    E error;
};

// Decay strips const and references, so the Err owns its error, copied from an lvalue or moved
// from an rvalue.
template <typename E>
Err<std::decay_t<E>> fail(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    // Moves the value out, which a move-only T such as a unique_ptr needs; call it as
    // std::move(r).value().
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    const E& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }

  private:
    std::variant<T, E> v_;
};

// With no value to hold, an empty optional means success, so `return {};` reports one.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(Err<E> e) : e_(std::move(e.error)) {}

    bool ok() const { return !e_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const {
        assert(!ok());
        return *e_;
    }

  private:
    std::optional<E> e_;
};
