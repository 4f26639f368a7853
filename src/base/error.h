#pragma once
// Error values with a typed payload, a display message and a chain of causes.
//
// A component declares its own error kind (an enum, or a struct/variant) and carries it inside
// `app_lib::Error`; callers wrap lower errors with context and may later look for the first error
// of a given kind anywhere in the chain (for example the first `LlmError` behind a command error).
//
//   enum class KeychainError { NotFound, Denied };
//   Error e(KeychainError::NotFound, "no database key stored");
//   Error outer = std::move(e).context("opening records.db");
//   outer.find<KeychainError>();   // -> pointer to KeychainError::NotFound
//   outer.to_string();             // -> "opening records.db: no database key stored"
#include <any>
#include <cstddef>
#include <iterator>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/result.h"

namespace app_lib {

class Error {
 public:
  // An error with no payload and an empty message (also what a default Result<void, Error> holds).
  Error() = default;
  // An error with a message only.
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error with a typed payload and a message.
  template <class P>
  requires(!std::is_same_v<std::decay_t<P>, Error> && !std::is_convertible_v<P, std::string>)
      Error(P&& payload, std::string message)
      : payload_(std::forward<P>(payload)), message_(std::move(message)) {}
  // The same, wrapping a cause.
  template <class P>
  requires(!std::is_same_v<std::decay_t<P>, Error> && !std::is_convertible_v<P, std::string>)
      Error(P&& payload, std::string message, Error cause)
      : payload_(std::forward<P>(payload)),
        message_(std::move(message)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}
  // A message-only error wrapping a cause.
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // Wraps this error as the cause of a new message-only error.
  Error context(std::string message) const& { return Error(std::move(message), *this); }
  Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

  // The display text of this error alone (causes not included).
  const std::string& message() const noexcept { return message_; }
  // The next error inwards, or null.
  const Error* cause() const noexcept { return cause_.get(); }
  // The innermost error of the chain (this one when it has no cause).
  const Error& root_cause() const noexcept;

  bool has_payload() const noexcept { return payload_.has_value(); }
  const std::type_info& payload_type() const noexcept { return payload_.type(); }
  // This error's own payload when it is of type P.
  template <class P>
  const P* payload() const noexcept {
    return std::any_cast<P>(&payload_);
  }
  template <class P>
  bool is() const noexcept {
    return payload<P>() != nullptr;
  }
  // The first payload of type P in the chain, outermost first.
  template <class P>
  const P* find() const noexcept;
  // The first error of the chain whose payload is of type P.
  template <class P>
  const Error* find_error() const noexcept;

  // "message: cause: cause", skipping empty messages.
  std::string to_string() const;

  class ChainIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Error;
    using difference_type = std::ptrdiff_t;
    using pointer = const Error*;
    using reference = const Error&;
    ChainIterator() = default;
    explicit ChainIterator(const Error* e) : e_(e) {}
    reference operator*() const { return *e_; }
    pointer operator->() const { return e_; }
    ChainIterator& operator++() {
      e_ = e_->cause();
      return *this;
    }
    ChainIterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    bool operator==(const ChainIterator&) const = default;

   private:
    const Error* e_ = nullptr;
  };
  struct Chain {
    const Error* first;
    ChainIterator begin() const { return ChainIterator(first); }
    ChainIterator end() const { return ChainIterator(); }
  };
  // Iterates this error and its causes, outermost first.
  Chain chain() const noexcept { return Chain{this}; }

 private:
  std::any payload_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class P>
const P* Error::find() const noexcept {
  for (const Error& e : chain())
    if (const P* p = e.payload<P>()) return p;
  return nullptr;
}

template <class P>
const Error* Error::find_error() const noexcept {
  for (const Error& e : chain())
    if (e.is<P>()) return &e;
  return nullptr;
}

// Shorthand for results that fail with an `Error`.
template <class T>
using Res = Result<T, Error>;

// Builds a failed result carrying an error: `return fail(KeychainError::Denied, "access denied");`
template <class... A>
Unexpected<Error> fail(A&&... args) {
  return Unexpected<Error>{Error(std::forward<A>(args)...)};
}

// A broken invariant. Thrown by `panic`; the task boundary catches it, and the panic reporter can
// read where it was raised.
class Panic : public std::logic_error {
 public:
  Panic(const std::string& message, std::source_location where) : std::logic_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }
  // "{file}:{line}:{column}"
  std::string location() const;

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

}  // namespace app_lib
