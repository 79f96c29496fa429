// Errors with a chain of context messages, and the Result type every fallible function returns.
// An error reads as its outermost message, ": ", then its cause, and so on down the chain.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The outermost message alone (what a command answers with).
  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  // The whole chain, outermost first, joined by ": ".
  std::string to_string() const;
  const std::vector<std::string>& chain() const { return chain_; }
  // The innermost message (the original cause).
  const std::string& root() const { return chain_.empty() ? message() : chain_.back(); }

  // The result code of the database call that failed (SQLite's extended code); 0 for errors
  // that did not come from the database. Kept through context().
  int code() const { return code_; }
  Error& with_code(int code) & {
    code_ = code;
    return *this;
  }
  Error with_code(int code) && {
    code_ = code;
    return std::move(*this);
  }

  // Wraps this error in an outer message.
  Error context(std::string outer) const& {
    Error e(std::move(outer));
    e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
    e.code_ = code_;
    return e;
  }
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

 private:
  std::vector<std::string> chain_;
  int code_ = 0;
};

template <typename... Args>
Error make_error(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  // Adds an outer message to a failure; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *err_; }
  Error&& error() && { return std::move(*err_); }
  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(*err_).context(std::move(outer));
  }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

}  // namespace vantrel

// Evaluates a Result expression; on failure returns its error from the enclosing function.
#define VT_CONCAT_INNER(a, b) a##b
#define VT_CONCAT(a, b) VT_CONCAT_INNER(a, b)
#define VT_TRY_STATUS(expr)                                      \
  do {                                                           \
    auto&& vt_status_ = (expr);                                  \
    if (!vt_status_.ok()) return std::move(vt_status_).error();  \
  } while (0)
// VT_TRY(auto x, expr): binds the value of a successful Result to the declaration.
#define VT_TRY(decl, expr) VT_TRY_IMPL(VT_CONCAT(vt_result_, __LINE__), decl, expr)
#define VT_TRY_IMPL(tmp, decl, expr)                 \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).error();      \
  decl = std::move(tmp).value()
