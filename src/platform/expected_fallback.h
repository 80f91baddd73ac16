/*
 * Keeps either a result or the reason it failed in one object, and lets callers chain steps
 * without testing each one. An error travels wrapped in unexpected, which converts implicitly into
 * an expected. The general expected tells its states apart by the index of a variant, the one for
 * void by whether an optional holds an error. Reading through operator* or error() checks nothing
 * and needs the right state; value() throws bad_expected_access instead. The general form's
 * chaining calls go through private helpers, the void form's work in place.
 */
#pragma once
// std::expected for a standard library that does not offer it. The program
// is built with GCC 12, whose library has the real one; Debian's clang 14
// tools (clang-tidy, clangd) read the same headers with GCC 12's library,
// whose <expected> stays empty for them (it asks for a level of C++20
// concepts that clang 14 does not announce), so every file that holds a
// Result would fail to parse in an editor. This copy behaves as the
// standard's for what the code uses: construction from a value or an
// unexpected, the observers, value_or and error_or, the four monadic
// calls, emplace and the comparisons. Only result.h includes it, and only
// when __cpp_lib_expected is missing.
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Marks a value as an error, so that expected<T, E> can tell the two apart even where T and E are
// the same type.
template <class E>
class unexpected {
 public:
  constexpr unexpected(const unexpected&) = default;
  constexpr unexpected(unexpected&&) = default;
  // The two exclusions leave copies to the copy constructor and in_place_t to the constructor
  // below. It is explicit, so a plain E does not turn into an error unnoticed.
  template <class Err = E>
  requires(!is_same_v<remove_cvref_t<Err>, unexpected> && !is_same_v<remove_cvref_t<Err>, in_place_t> &&
           is_constructible_v<E, Err>) constexpr explicit unexpected(Err&& e)
      : e_(std::forward<Err>(e)) {}
  template <class... Args>
  constexpr explicit unexpected(in_place_t, Args&&... args) : e_(std::forward<Args>(args)...) {}
  constexpr unexpected& operator=(const unexpected&) = default;
  constexpr unexpected& operator=(unexpected&&) = default;

  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr const E&& error() const&& noexcept { return std::move(e_); }
  constexpr E&& error() && noexcept { return std::move(e_); }

  template <class E2>
  friend constexpr bool operator==(const unexpected& x, const unexpected<E2>& y) {
    return x.error() == y.error();
  }

 private:
  E e_;
};
// Takes E by value, so arrays decay: unexpected("x") becomes unexpected<const char*>, which still
// converts into an expected whose error is a std::string.
template <class E>
unexpected(E) -> unexpected<E>;

template <class E>
class bad_expected_access : public exception {
 public:
  explicit bad_expected_access(E e) : e_(std::move(e)) {}
  const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
  const E& error() const& noexcept { return e_; }
  E& error() & noexcept { return e_; }
  E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};

struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class T, class E>
class expected;

namespace expected_detail {
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
}  // namespace expected_detail

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;
  template <class U>
  using rebind = expected<U, error_type>;

  // Success with a value-initialized T: expected<int, E>() holds 0, not an error.
  constexpr expected() : v_(in_place_index<0>) {}
  constexpr expected(const expected&) = default;
  constexpr expected(expected&&) = default;
  // Implicit only where U converts to T implicitly. The excluded types have constructors of their
  // own; without the exclusions, a T such as std::any could swallow an error as a value.
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> && !is_same_v<remove_cvref_t<U>, in_place_t> &&
           !is_same_v<remove_cvref_t<U>, unexpect_t> && !expected_detail::is_unexpected<remove_cvref_t<U>> &&
           is_constructible_v<T, U>) constexpr explicit(!is_convertible_v<U, T>) expected(U&& v)
      : v_(in_place_index<0>, std::forward<U>(v)) {}
  // Converts between expecteds, for example expected<int, E> to expected<long, E>. The variant
  // starts with a default T and is then given the real state, so T must be default constructible
  // here.
  template <class U, class G>
  requires(!is_same_v<expected<U, G>, expected> && is_constructible_v<T, const U&> &&
           is_constructible_v<E, const G&>) constexpr expected(const expected<U, G>& other)
      : v_(in_place_index<0>) {
    if (other.has_value()) {
      v_.template emplace<0>(*other);
    } else {
      v_.template emplace<1>(other.error());
    }
  }
  template <class U, class G>
  requires(!is_same_v<expected<U, G>, expected> && is_constructible_v<T, U> &&
           is_constructible_v<E, G>) constexpr expected(expected<U, G>&& other)
      : v_(in_place_index<0>) {
    if (other.has_value()) {
      v_.template emplace<0>(std::move(*other));
    } else {
      v_.template emplace<1>(std::move(other.error()));
    }
  }
  // Not explicit, so a function can return an unexpected directly. G may differ from E: the
  // explicit constructor of unexpected<E> does the conversion.
  template <class G>
  constexpr expected(const unexpected<G>& e) : v_(in_place_index<1>, e.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& e) : v_(in_place_index<1>, std::move(e.error())) {}
  template <class... Args>
  constexpr explicit expected(in_place_t, Args&&... args) : v_(in_place_index<0>, std::forward<Args>(args)...) {}
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args) : v_(in_place_index<1>, std::forward<Args>(args)...) {}

  constexpr expected& operator=(const expected&) = default;
  constexpr expected& operator=(expected&&) = default;
  // Emplaces instead of assigning, so it works from both states: the old value or error is
  // destroyed and a new T is built.
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> && !expected_detail::is_unexpected<remove_cvref_t<U>> &&
           is_constructible_v<T, U>) constexpr expected&
  operator=(U&& v) {
    v_.template emplace<0>(std::forward<U>(v));
    return *this;
  }
  template <class G>
  constexpr expected& operator=(const unexpected<G>& e) {
    v_.template emplace<1>(e.error());
    return *this;
  }
  template <class G>
  constexpr expected& operator=(unexpected<G>&& e) {
    v_.template emplace<1>(std::move(e.error()));
    return *this;
  }
  template <class... Args>
  constexpr T& emplace(Args&&... args) {
    return v_.template emplace<0>(std::forward<Args>(args)...);
  }
  constexpr void swap(expected& other) { v_.swap(other.v_); }
  friend constexpr void swap(expected& x, expected& y) { x.swap(y); }

  // Index 0 is the value and index 1 the error; the state tests in this class rest on that order
  // of the variant's alternatives.
  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // Neither this nor operator* checks the state: on an error get_if gives null, so has_value()
  // must hold first.
  constexpr const T* operator->() const noexcept { return &*get_if<0>(&v_); }
  constexpr T* operator->() noexcept { return &*get_if<0>(&v_); }
  constexpr const T& operator*() const& noexcept { return *get_if<0>(&v_); }
  constexpr T& operator*() & noexcept { return *get_if<0>(&v_); }
  constexpr const T&& operator*() const&& noexcept { return std::move(*get_if<0>(&v_)); }
  constexpr T&& operator*() && noexcept { return std::move(*get_if<0>(&v_)); }
  // The checked way to read. The two lvalue forms copy the error into the exception, as the object
  // lives on; the rvalue form moves it.
  constexpr const T& value() const& {
    if (!has_value()) throw bad_expected_access<E>(error());
    return **this;
  }
  constexpr T& value() & {
    if (!has_value()) throw bad_expected_access<E>(error());
    return **this;
  }
  constexpr T&& value() && {
    if (!has_value()) throw bad_expected_access<E>(std::move(error()));
    return std::move(**this);
  }
  // Unwraps twice, first the variant and then the unexpected in it. Needs has_value() to be false,
  // or get_if gives null.
  constexpr const E& error() const& noexcept { return get_if<1>(&v_)->error(); }
  constexpr E& error() & noexcept { return get_if<1>(&v_)->error(); }
  constexpr E&& error() && noexcept { return std::move(get_if<1>(&v_)->error()); }
  // other is converted to T only when there is an error, so on success its conversion costs
  // nothing and cannot throw.
  template <class U>
  constexpr T value_or(U&& other) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(other));
  }
  template <class U>
  constexpr T value_or(U&& other) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(other));
  }
  template <class G = E>
  constexpr E error_or(G&& other) const& {
    return has_value() ? static_cast<E>(std::forward<G>(other)) : error();
  }

  // The chaining calls come in three forms that differ in how the object is passed on: here f gets
  // T&, const T& or, from a temporary, T&&, which it may move from.
  template <class F>
  constexpr auto and_then(F&& f) & {
    return and_then_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto and_then(F&& f) const& {
    return and_then_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto and_then(F&& f) && {
    return and_then_(std::move(*this), std::forward<F>(f));
  }
  template <class F>
  constexpr auto or_else(F&& f) & {
    return or_else_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto or_else(F&& f) const& {
    return or_else_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto or_else(F&& f) && {
    return or_else_(std::move(*this), std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform(F&& f) & {
    return transform_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform(F&& f) const& {
    return transform_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform(F&& f) && {
    return transform_(std::move(*this), std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform_error(F&& f) & {
    return transform_error_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform_error(F&& f) const& {
    return transform_error_(*this, std::forward<F>(f));
  }
  template <class F>
  constexpr auto transform_error(F&& f) && {
    return transform_error_(std::move(*this), std::forward<F>(f));
  }

  // Different states are never equal. Once the states match, just the side that both hold is read,
  // so neither access breaks its precondition.
  template <class T2, class E2>
  friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    return x.has_value() ? bool(*x == *y) : bool(x.error() == y.error());
  }
  template <class T2>
  requires(!expected_detail::is_expected<T2>) friend constexpr bool operator==(const expected& x, const T2& v) {
    return x.has_value() && bool(*x == v);
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && bool(x.error() == e.error());
  }

 private:
  // f must return an expected itself, and that type R is the type of the result. On an error f is
  // not called and the error is carried over, so R's error type must be constructible from E. If f
  // turns 4 into expected<string, E>("4"), a 4 gives that string, while an error "bad" gives an
  // expected<string, E> holding "bad".
  template <class Self, class F>
  static constexpr auto and_then_(Self&& self, F&& f) {
    using R = remove_cvref_t<invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    if (self.has_value()) return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    return R(unexpect, std::forward<Self>(self).error());
  }
  // The reverse of and_then_: a value skips f and is rebuilt in R, an error goes to f, which may
  // recover with a value or return another error.
  template <class Self, class F>
  static constexpr auto or_else_(Self&& self, F&& f) {
    using R = remove_cvref_t<invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    if (self.has_value()) return R(in_place, *std::forward<Self>(self));
    return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
  }
  // f returns a plain U, which is wrapped here: 21 with a doubling f gives an expected<int, E>
  // holding 42. An f that returned an expected would give a nested one.
  template <class Self, class F>
  static constexpr auto transform_(Self&& self, F&& f) {
    using U = remove_cv_t<invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    using R = expected<U, E>;
    if (!self.has_value()) return R(unexpect, std::forward<Self>(self).error());
    if constexpr (is_void_v<U>) {
      std::invoke(std::forward<F>(f), *std::forward<Self>(self));
      return R();
    } else {
      return R(in_place, std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
    }
  }
  // Changes the error's type, for example a code 2 into the text "2". A value is rebuilt in the
  // new type without calling f.
  template <class Self, class F>
  static constexpr auto transform_error_(Self&& self, F&& f) {
    using G = remove_cv_t<invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    using R = expected<T, G>;
    if (self.has_value()) return R(in_place, *std::forward<Self>(self));
    return R(unexpect, std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
  }

  variant<T, unexpected<E>> v_;
};

// Success has no value to hold, so this form stores the error alone, and an empty optional stands
// for success.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;
  template <class U>
  using rebind = expected<U, error_type>;

  // Leaves e_ empty, so that return {} reports success.
  constexpr expected() noexcept = default;
  constexpr expected(const expected&) = default;
  constexpr expected(expected&&) = default;
  template <class G>
  constexpr expected(const unexpected<G>& e) : e_(in_place, e.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& e) : e_(in_place, std::move(e.error())) {}
  constexpr explicit expected(in_place_t) noexcept {}
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args) : e_(in_place, std::forward<Args>(args)...) {}

  constexpr expected& operator=(const expected&) = default;
  constexpr expected& operator=(expected&&) = default;
  template <class G>
  constexpr expected& operator=(const unexpected<G>& e) {
    e_.emplace(e.error());
    return *this;
  }
  template <class G>
  constexpr expected& operator=(unexpected<G>&& e) {
    e_.emplace(std::move(e.error()));
    return *this;
  }
  constexpr void emplace() noexcept { e_.reset(); }
  constexpr void swap(expected& other) { e_.swap(other.e_); }
  friend constexpr void swap(expected& x, expected& y) { x.swap(y); }

  constexpr bool has_value() const noexcept { return !e_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void operator*() const noexcept {}
  constexpr void value() const& {
    if (!has_value()) throw bad_expected_access<E>(error());
  }
  constexpr void value() && {
    if (!has_value()) throw bad_expected_access<E>(std::move(error()));
  }
  constexpr const E& error() const& noexcept { return *e_; }
  constexpr E& error() & noexcept { return *e_; }
  constexpr E&& error() && noexcept { return std::move(*e_); }
  template <class G = E>
  constexpr E error_or(G&& other) const& {
    return has_value() ? static_cast<E>(std::forward<G>(other)) : error();
  }

  // f takes no argument, as there is no value to pass. An error skips f and is copied into R; the
  // overload for temporaries moves it.
  template <class F>
  constexpr auto and_then(F&& f) const& {
    using R = remove_cvref_t<invoke_result_t<F>>;
    if (has_value()) return std::invoke(std::forward<F>(f));
    return R(unexpect, error());
  }
  template <class F>
  constexpr auto and_then(F&& f) && {
    using R = remove_cvref_t<invoke_result_t<F>>;
    if (has_value()) return std::invoke(std::forward<F>(f));
    return R(unexpect, std::move(error()));
  }
  // On success f is skipped and R() returned, which is again a success because a default expected
  // is one.
  template <class F>
  constexpr auto or_else(F&& f) const& {
    using R = remove_cvref_t<invoke_result_t<F, const E&>>;
    if (has_value()) return R();
    return std::invoke(std::forward<F>(f), error());
  }
  template <class F>
  constexpr auto or_else(F&& f) && {
    using R = remove_cvref_t<invoke_result_t<F, E&&>>;
    if (has_value()) return R();
    return std::invoke(std::forward<F>(f), std::move(error()));
  }
  // This is the one overload, so a temporary binds to it as well and its error is copied, not
  // moved.
  template <class F>
  constexpr auto transform(F&& f) const& {
    using U = remove_cv_t<invoke_result_t<F>>;
    using R = expected<U, E>;
    if (!has_value()) return R(unexpect, error());
    if constexpr (is_void_v<U>) {
      std::invoke(std::forward<F>(f));
      return R();
    } else {
      return R(in_place, std::invoke(std::forward<F>(f)));
    }
  }
  template <class F>
  constexpr auto transform_error(F&& f) const& {
    using G = remove_cv_t<invoke_result_t<F, const E&>>;
    using R = expected<void, G>;
    if (has_value()) return R();
    return R(unexpect, std::invoke(std::forward<F>(f), error()));
  }

  // Two successes are equal with nothing more to compare; the || stops there, so error() is read
  // only when both sides hold one.
  template <class E2>
  friend constexpr bool operator==(const expected& x, const expected<void, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    return x.has_value() || bool(x.error() == y.error());
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
    return !x.has_value() && bool(x.error() == e.error());
  }

 private:
  // Set exactly while the object is a failure; a moved-from failure stays one, as moving from an
  // optional does not empty it.
  optional<E> e_;
};

}  // namespace std
