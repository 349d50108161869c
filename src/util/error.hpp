#pragma once
// Errors are values: a short text, exactly as the user or the log should see it.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velmo::util {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  const std::string& what() const { return message; }
  bool operator==(const Error&) const = default;
};

// "prefix: cause", the usual way a package names itself in front of a lower-level failure.
inline Error wrap(std::string_view prefix, const Error& cause) {
  return Error(std::string(prefix) + ": " + cause.message);
}

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that has no value of its own.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace velmo::util
