// Failures as values: an Error with a context phrase and an optional cause, and
// Result<T>, an expected value that must be looked at. Any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace murmo::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  // Wraps `cause` under a context phrase naming the step that failed.
  Error(std::string context, Error cause)
      : message_(std::move(context)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The display text: the outermost message only.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // The whole chain, "outer: inner: innermost", as logged in the field `err`.
  std::string chain() const {
    std::string out = message_;
    for (const Error* e = cause(); e != nullptr; e = e->cause()) {
      out += ": ";
      out += e->message_;
    }
    return out;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}
// Wraps an error under a context phrase.
inline std::unexpected<Error> fail(std::string context, Error cause) {
  return std::unexpected<Error>(Error(std::move(context), std::move(cause)));
}

}  // namespace murmo::base

namespace murmo {
// The failure vocabulary of every layer, written unqualified.
using base::Error;
using base::fail;
using base::Result;
}  // namespace murmo
