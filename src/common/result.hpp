/*
 * Holds either a T (variant index 0) or an E (index 1) and never both, so ok() only checks which
 * alternative is active. Err marks a value as the error side, which lets a Result be built from a
 * plain value or from err(...) without a tag. Result<void, E> keeps a default-built E plus a flag
 * instead of a variant.
 */
#pragma once
// A value or an error. Errors cross task and command boundaries as values, never as exceptions.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel {

template <class E>
struct Err {
  E error;
};
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Any Err<F> whose F converts to E is accepted: err("lost") makes an Err<const char*> (the array
  // decays), and a std::string is built from it here.
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // On an error, std::get throws std::bad_variant_access, so check ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  // A successful Result<void, E> keeps error_ default-built, so error() then returns an empty E.
  template <class F>
  Result(Err<F> e) : error_(std::move(e.error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  E& error() & { return error_; }
  const E& error() const& { return error_; }

 private:
  E error_{};
  bool ok_ = true;
};

// Success or a display text: what window operations and command bodies return.
using Status = Result<void, std::string>;

}  // namespace vantrel
