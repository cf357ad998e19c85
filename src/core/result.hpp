// The one failure convention of the code base.
//
// A failure is one plain sentence for the user, written where the context is
// known. Code that must branch on the kind of failure gets a value for it, never
// a parsed message.
#pragma once

#include <expected>
#include <string>

namespace core {

template <class T>
using Result = std::expected<T, std::string>;

// Success or a sentence.
using Status = Result<void>;

// Shorthand for returning a failure: `return core::fail("Invalid credential");`
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace core
