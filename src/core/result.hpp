// The one failure convention of the code base.
//
// A failure is one plain sentence for the user, written where the context is
// known. Code that must branch on the kind of failure gets a value for it, never
// a parsed message: a cancelled run is such a value (`core::cancelled()`,
// tested with `core::is_cancelled`), whatever its sentence says.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace core {

// A failure's sentence, and whether the failure is a cancellation. It is a
// string, so it reads, prints and joins like the sentence it holds; a new
// sentence made from it (`"Export: " + e`) is a plain failure again.
class Error : public std::string {
 public:
  Error() = default;
  Error(std::string sentence) : std::string(std::move(sentence)) {}  // NOLINT: a sentence is an error
  Error(const char* sentence) : std::string(sentence) {}              // NOLINT
  bool cancelled() const { return cancelled_; }

  // The one cancellation, with the sentence users see for it.
  static Error cancellation() {
    Error e("cancelled");
    e.cancelled_ = true;
    return e;
  }

 private:
  bool cancelled_ = false;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or a sentence.
using Status = Result<void>;

// Shorthand for returning a failure: `return core::fail("Invalid credential");`
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
// Passes another failure on unchanged, a cancellation included.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(const char* message) { return std::unexpected<Error>(Error(message)); }

// A cancelled run: reads "cancelled".
inline std::unexpected<Error> cancelled() { return std::unexpected<Error>(Error::cancellation()); }

// Whether a result is the failure of a cancelled run.
template <class T>
bool is_cancelled(const Result<T>& result) {
  return !result && result.error().cancelled();
}
inline bool is_cancelled(const Error& error) { return error.cancelled(); }

}  // namespace core
